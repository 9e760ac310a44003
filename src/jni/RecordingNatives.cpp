// Session recording and playback natives of corvane.ui.RemoteVideo: path conversion and
// the library's messages; the session keeps the state the frame loop picks up.

#include <jni.h>

#include <cstdio>
#include <string>

#include "Session.h"

namespace {

// The path's modified UTF-8 bytes; false for a null path.
bool PathOf(JNIEnv* env, jstring path, std::string& out) {
    if (!path) return false;
    const char* utf = env->GetStringUTFChars(path, nullptr);
    // GetStringUTFChars returns null when it cannot allocate the copy, so a false result covers
    // that as well as a missing path, and out stays as it was.
    if (!utf) return false;
    // The characters belong to the JVM and are valid only until the release below, so they are
    // copied first.
    out = utf;
    env->ReleaseStringUTFChars(path, utf);
    return true;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_screenRecordingStartCapture(JNIEnv* env, jobject, jstring path) {
    std::string p;
    bool have = PathOf(env, path, p);
    switch (TheSession().StartRecording(have ? p.c_str() : nullptr)) {
    case corvane::RecordingStart::kStarted: return 1;
    case corvane::RecordingStart::kFileOpen:
        puts("captureFile != NULL");
        fflush(stdout);
        return 0;
    case corvane::RecordingStart::kOpenFailed:
        puts("captureFile == NULL");
        fflush(stdout);
        return 0;
    default: return 0;
    }
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_screenRecordingStopCapture(JNIEnv*, jobject) {
    return TheSession().StopRecording() ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_screenRecordingLoad(JNIEnv* env, jobject, jstring path) {
    std::string p;
    bool have = PathOf(env, path, p);
    return TheSession().LoadPlayback(have ? p.c_str() : nullptr) ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_screenRecordingUnload(JNIEnv*, jobject) {
    return TheSession().UnloadPlayback() ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_screenRecordingStop(JNIEnv*, jobject) {
    // The session's call yields no result to pass on, so Java gets 1 whatever happened.
    TheSession().RewindPlayback();
    return 1;
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_setReplayRecord(JNIEnv*, jobject) {
    TheSession().SetReplayRecord();
    return 1;
}

}  // extern "C"
