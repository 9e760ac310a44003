// Recording decode of corvane.jni.ToolNatives: the session core's offline decoder, with no BMC
// and no session, reporting the frame buffer after every record to a Java sink.
#include <string>

#include "Session.h"
#include "session/RecordingDecoder.h"

extern "C" {

// sink: corvane.jni.ToolNatives.RecordingSink. report receives result (0 complete, 1 some
// records not decoded, 2 cut at an unreadable record, 3 unreadable from the start), records,
// decoded, not decoded, offset of the first bad record (-1: none). Returns its reason or null.
JNIEXPORT jstring JNICALL Java_corvane_jni_ToolNatives_decodeRecording(JNIEnv* env, jclass, jstring path,
                                                                       jint frameBytes, jobject sink,
                                                                       jlongArray report) {
    if (path == nullptr || sink == nullptr || report == nullptr || env->GetArrayLength(report) < 5 || frameBytes < 4)
        return env->NewStringUTF("bad arguments");
    jclass cls = env->GetObjectClass(sink);
    jmethodID frame = env->GetMethodID(cls, "frame", "(IJZIIIILjava/nio/ByteBuffer;)Z");
    if (frame == nullptr) return nullptr;  // NoSuchMethodError pending
    const char* p = env->GetStringUTFChars(path, nullptr);
    if (p == nullptr) return nullptr;
    std::string file(p);
    env->ReleaseStringUTFChars(path, p);

    corvane::RecordingReport r =
        corvane::DecodeRecordingFile(file.c_str(), size_t(frameBytes), [&](const corvane::RecordingFrame& f) {
            jobject buf = env->NewDirectByteBuffer(const_cast<unsigned char*>(f.pixels), jlong(f.bytes));
            if (buf == nullptr) return false;
            jboolean more = env->CallBooleanMethod(sink, frame, jint(f.index), jlong(f.offset), jboolean(f.decoded),
                                                   jint(f.layout.width), jint(f.layout.height), jint(f.layout.encoding),
                                                   jint(f.layout.rowStride), buf);
            env->DeleteLocalRef(buf);
            return !env->ExceptionCheck() && more == JNI_TRUE;
        });
    if (env->ExceptionCheck()) return nullptr;
    jlong out[5] = {jlong(r.result), r.records, r.decoded, r.notDecoded, r.hasBad ? jlong(r.badOffset) : -1};
    env->SetLongArrayRegion(report, 0, 5, out);
    return r.hasBad ? env->NewStringUTF(r.badReason.c_str()) : nullptr;
}

}  // extern "C"
