// Session recording and playback natives of corvane.ui.RemoteVideo.
//
// These only open files and move the state flags; the frame-loop thread picks the flags up
// (start and stop hooks, choice of byte source) and is the only one that touches the
// protocol and socket fields. The playback file is opened and closed under sourceLock,
// which runImage holds while it reads from that file.

#include <jni.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "Session.h"

namespace {

// startCapture while a start native is opening the file; the frame loop ignores it.
const int kCaptureOpening = 3;

// Copies a Java path into a 64-byte name buffer; false (buffer untouched) for a null or
// too long path.
bool CopyPath(JNIEnv* env, jstring path, char (&name)[64]) {
    if (!path) return false;
    const char* utf = env->GetStringUTFChars(path, nullptr);
    if (!utf) return false;
    size_t n = strlen(utf);
    bool fits = n < sizeof name;
    if (fits) memcpy(name, utf, n + 1);
    env->ReleaseStringUTFChars(path, utf);
    return fits;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_screenRecordingStartCapture(JNIEnv* env, jobject,
                                                                              jstring path) {
    int idle = 0;
    if (!startCapture.compare_exchange_strong(idle, kCaptureOpening)) return 0;
    if (captureFile.load() != nullptr) {
        puts("captureFile != NULL");
        fflush(stdout);
        startCapture.store(0);
        return 0;
    }
    // A playback would feed the capture file stray bytes of the played records.
    if (screenSource.load() == 1 || !CopyPath(env, path, captureName)) {
        startCapture.store(0);
        return 0;
    }
    FILE* f = fopen(captureName, "wb");
    if (f) {
        captureFile.store(f);
        startCapture.store(1);
        return 1;
    }
    startCapture.store(0);
    puts("captureFile == NULL");
    fflush(stdout);
    return 0;
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_screenRecordingStopCapture(JNIEnv*, jobject) {
    int recording = 2;
    return startCapture.compare_exchange_strong(recording, -1) ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_screenRecordingLoad(JNIEnv* env, jobject, jstring path) {
    std::lock_guard<std::mutex> hold(sourceLock);
    if (screenSource.load() == 1 || sourceFile.load() != nullptr) return 0;
    // Played records would reach a running recording (the dispatcher still writes their
    // type byte), so a recording must be stopped first.
    if (startCapture.load() != 0) return 0;
    FILE* f = CopyPath(env, path, sourceName) ? fopen(sourceName, "rb") : nullptr;
    if (!f) {
        screenSource.store(0);
        playbackStatus.store(0);
        isReplayRecord.store(0);
        return 0;
    }
    sourceFile.store(f);
    playbackStatus.store(1);
    isReplayRecord.store(1);
    screenSource.store(1);  // publishes sourceFile to the frame loop
    return 1;
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_screenRecordingUnload(JNIEnv*, jobject) {
    std::lock_guard<std::mutex> hold(sourceLock);
    if (screenSource.load() == 0 || sourceFile.load() == nullptr) return 0;
    screenSource.store(0);
    playbackStatus.store(0);
    fclose(sourceFile.exchange(nullptr));
    return 1;
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_screenRecordingStop(JNIEnv*, jobject) {
    playbackStatus.store(2);
    return 1;
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_setReplayRecord(JNIEnv*, jobject) {
    isReplayRecord.store(1);
    return 1;
}

}  // extern "C"
