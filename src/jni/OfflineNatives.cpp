// Recording decode of corvane.jni.ToolNatives: the library's decoders over a recording file,
// with no BMC and no session, record by record into the caller's frame buffer. A damaged
// record ends the walk with its offset; everything before it stays decoded.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Session.h"
#include "protocol/ErrMsg.h"
#include "video/RMDecoder.h"

namespace {

constexpr size_t kHeader = 24;

struct Walk {
    FILE* file = nullptr;
    unsigned long long size = 0;
    unsigned long long pos = 0;
    unsigned char* frame = nullptr;
    size_t frameBytes = 0;
    std::unique_ptr<unsigned char[]> stream{new unsigned char[kPayloadBufferSize]()};
    std::vector<UpdateBlock> rects = std::vector<UpdateBlock>(kMaxUpdateBlocks);
    std::unique_ptr<RMDecoder> decoder;
    int astBlock = 16;
    std::string error;
    ~Walk() {
        if (file) std::fclose(file);
    }
};

uint16_t Be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
bool KnownEncoding(uint32_t e) { return e == 87 || e == 88 || e == 89 || e == 96 || e == 97; }

int Stride(uint32_t encoding, int width, int astBlock) {
    if (width <= 0) return 0;
    switch (encoding) {
    case 87: return (width + astBlock - 1) / astBlock * astBlock;
    case 88: return (width + 15) / 16 * 16;
    case 89: return width < 1280 ? width : 1280;
    default: return width;
    }
}

std::string At(unsigned long long offset, const std::string& what) {
    return "record at offset " + std::to_string(offset) + ": " + what;
}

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
    std::unique_ptr<Walk> w(new Walk());
    w->file = std::fopen(p, "rb");
    int err = errno;
    struct stat st;
    bool ok = w->file != nullptr && fstat(fileno(w->file), &st) == 0;
    std::string name(p);
    env->ReleaseStringUTFChars(path, p);
    if (!ok) {
        Throw(env, "cannot open " + name + ": " + std::strerror(w->file ? errno : err));
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        Throw(env, name + " is not a file");
        return 0;
    }
    w->size = (unsigned long long)st.st_size;
    w->frame = static_cast<unsigned char*>(env->GetDirectBufferAddress(frame));
    jlong cap = env->GetDirectBufferCapacity(frame);
    if (w->frame == nullptr || cap < 4) {
        Throw(env, "the frame buffer is not a direct buffer");
        return 0;
    }
    w->frameBytes = size_t(cap);
    return reinterpret_cast<jlong>(w.release());
}

JNIEXPORT jint JNICALL Java_corvane_jni_ToolNatives_recordingNext(JNIEnv* env, jclass, jlong handle, jlongArray info) {
    Walk* w = reinterpret_cast<Walk*>(handle);
    if (w == nullptr || info == nullptr || env->GetArrayLength(info) < 7) return -1;
    if (w->pos >= w->size) return 0;
    unsigned long long at = w->pos;
    unsigned long long left = w->size - at;
    unsigned char h[kHeader];
    size_t got = std::fread(h, 1, left < kHeader ? size_t(left) : kHeader, w->file);
    if (got >= 1 && h[0] != 0) {
        w->error = At(at, "message type " + std::to_string(h[0]) + ", a recording holds only screen updates (0)");
        return -1;
    }
    if (got < kHeader) {
        w->error = At(at, "header cut short: " + std::to_string(got) + " of 24 bytes (the recording ends there)");
        return -1;
    }
    uint16_t x = Be16(h + 4), y = Be16(h + 6), width = Be16(h + 8), height = Be16(h + 10);
    uint32_t encoding = Be32(h + 12);
    int32_t length = int32_t(Be32(h + 20));
    if (!KnownEncoding(encoding)) {
        w->error = At(at, "encoding " + std::to_string(encoding) + " has no decoder");
        return -1;
    }
    int16_t sw = int16_t(width), sh = int16_t(height);
    if (sw == INT16_MIN || sh == INT16_MIN) {
        w->error = At(at, "screen side -32768");
        return -1;
    }
    int aw = sw < 0 ? -sw : sw, ah = sh < 0 ? -sh : sh;
    if (uint64_t(aw) * uint64_t(ah) * 4 > w->frameBytes) {
        w->error = At(at, "screen of " + std::to_string(aw) + "x" + std::to_string(ah) + " is larger than the frame buffer");
        return -1;
    }
    if (length > 0 && uint32_t(length) > kPayloadBufferSize) {
        w->error = At(at, "payload of " + std::to_string(length) + " bytes exceeds the " +
                              std::to_string(kPayloadBufferSize) + "-byte payload buffer");
        return -1;
    }
    if (length > 0 && left - kHeader < (unsigned long long)length) {
        w->error = At(at, "payload cut short: " + std::to_string(left - kHeader) + " of " + std::to_string(length) +
                              " bytes (the recording ends there)");
        return -1;
    }
    if (length > 0 && std::fread(w->stream.get(), 1, size_t(length), w->file) != size_t(length)) {
        w->error = At(at, std::string("read failed: ") + std::strerror(errno));
        return -1;
    }
    w->pos = at + kHeader + (length > 0 ? (unsigned long long)length : 0);

    Decodeinfo di{x, y, width, height, encoding, 0, 0};
    // The first record's encoding chooses the decoder for the whole recording, as in a session.
    if (!w->decoder) w->decoder.reset(RMDecoder::GetDecoder(di, w->stream.get(), w->frame));
    int result = 2;
    if (w->decoder && length > 0) {
        RMDecoder* d = w->decoder.get();
        d->decodeInfo = di;
        d->decodeInfo.width = uint16_t(aw);
        d->decodeInfo.height = uint16_t(ah);
        d->payloadLength = uint32_t(length);
        d->frameCapacity = w->frameBytes;
        d->pendingDecode = 0;
        UpdateBlocks_t blocks{0, w->rects.data()};
        try {
            result = d->Decode(blocks) ? 1 : 2;
        } catch (const ErrMsg&) {
            result = 2;
        }
        uint64_t n = blocks.count < kMaxUpdateBlocks ? blocks.count : kMaxUpdateBlocks;
        if (encoding == 87)
            for (uint64_t i = 0; i < n; i++)
                if (w->rects[i].x >= 0 && (w->rects[i].width == 8 || w->rects[i].width == 16)) w->astBlock = w->rects[i].width;
    } else if (length < 1) {
        result = 1;  // no payload: the screen keeps the previous frame
    }
    jlong out[7] = {jlong(at), aw, ah, jlong(encoding), Stride(encoding, aw, w->astBlock), jlong(w->pos), jlong(w->size)};
    env->SetLongArrayRegion(info, 0, 7, out);
    return result;
}

JNIEXPORT jstring JNICALL Java_corvane_jni_ToolNatives_recordingError(JNIEnv* env, jclass, jlong handle) {
    Walk* w = reinterpret_cast<Walk*>(handle);
    return env->NewStringUTF(w == nullptr ? "" : w->error.c_str());
}

JNIEXPORT void JNICALL Java_corvane_jni_ToolNatives_recordingClose(JNIEnv*, jclass, jlong handle) {
    delete reinterpret_cast<Walk*>(handle);
}

}  // extern "C"
