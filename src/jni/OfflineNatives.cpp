// Recording decode of corvane.jni.ToolNatives: a recording file through the library's screen
// channel and decoders, with no BMC, record by record into the caller's frame buffer. A damaged
// record ends the walk with its offset; everything before it stays decoded.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Session.h"
#include "session/MemorySource.h"
#include "session/RecordingDecoder.h"

namespace {

struct Walk {
    std::unique_ptr<corvane::RecordingReader> reader;
    uint64_t size = 0;
    std::string error;
};

void Throw(JNIEnv* env, const std::string& text) {
    jclass c = env->FindClass("java/io/IOException");
    if (c) env->ThrowNew(c, text.c_str());
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_corvane_jni_ToolNatives_recordingOpen(JNIEnv* env, jclass, jstring path, jobject frame) {
    if (path == nullptr || frame == nullptr) {
        Throw(env, "no recording or frame buffer");
        return 0;
    }
    const char* p = env->GetStringUTFChars(path, nullptr);
    if (p == nullptr) return 0;
    FILE* file = std::fopen(p, "rb");
    int err = errno;
    struct stat st;
    bool ok = file != nullptr && fstat(fileno(file), &st) == 0;
    std::string name(p);
    env->ReleaseStringUTFChars(path, p);
    if (!ok) {
        Throw(env, "cannot open " + name + ": " + std::strerror(file ? errno : err));
        if (file) std::fclose(file);
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        std::fclose(file);
        Throw(env, name + " is not a file");
        return 0;
    }
    auto* pixels = static_cast<unsigned char*>(env->GetDirectBufferAddress(frame));
    jlong cap = env->GetDirectBufferCapacity(frame);
    if (pixels == nullptr || cap < 4) {
        std::fclose(file);
        Throw(env, "the frame buffer is not a direct buffer");
        return 0;
    }
    std::unique_ptr<Walk> w(new Walk());
    w->size = uint64_t(st.st_size);
    w->reader.reset(
        new corvane::RecordingReader(new corvane::FileSource(file, w->size), pixels, size_t(cap)));
    return reinterpret_cast<jlong>(w.release());
}

JNIEXPORT jint JNICALL Java_corvane_jni_ToolNatives_recordingNext(JNIEnv* env, jclass, jlong handle, jlongArray info) {
    Walk* w = reinterpret_cast<Walk*>(handle);
    if (w == nullptr || info == nullptr || env->GetArrayLength(info) < 7) return -1;
    corvane::RecordingFrame f{};
    switch (w->reader->Next(f)) {
    case corvane::RecordingReader::kEnd: return 0;
    case corvane::RecordingReader::kStopped:
        w->error = "record at " + w->reader->report().badReason;
        return -1;
    case corvane::RecordingReader::kRecord: break;
    }
    // The first record the screen cannot take ends the export there; one its decoder refuses
    // is reported as such and the walk goes on.
    if (f.bad && f.decoderError == 0) {
        w->error = "record at " + w->reader->report().badReason;
        return -1;
    }
    const int width = f.screenWidth < 0 ? -f.screenWidth : f.screenWidth;
    const int height = f.screenHeight < 0 ? -f.screenHeight : f.screenHeight;
    uint64_t next = f.offset + 24 + uint64_t(f.payloadBytes > 0 ? f.payloadBytes : 0);
    jlong out[7] = {jlong(f.offset), width, height, jlong(f.encoding), jlong(f.layout.rowStride), jlong(next),
                    jlong(w->size)};
    env->SetLongArrayRegion(info, 0, 7, out);
    // No payload: the screen keeps the previous frame, which counts as drawn.
    return f.decoded || f.payloadBytes < 1 ? 1 : 2;
}

JNIEXPORT jstring JNICALL Java_corvane_jni_ToolNatives_recordingError(JNIEnv* env, jclass, jlong handle) {
    Walk* w = reinterpret_cast<Walk*>(handle);
    return env->NewStringUTF(w == nullptr ? "" : w->error.c_str());
}

JNIEXPORT void JNICALL Java_corvane_jni_ToolNatives_recordingClose(JNIEnv*, jclass, jlong handle) {
    delete reinterpret_cast<Walk*>(handle);
}

}  // extern "C"
