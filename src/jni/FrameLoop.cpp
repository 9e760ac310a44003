#include "Session.h"

// The frame-loop natives: one Java thread calls runImage, getDecodeImage and updateImage;
// refresh and changeScreenInfo may come from any thread and meet it in the session's
// request gate (the monitor of the frame buffer object).

extern "C" {

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_runImage(JNIEnv* env, jobject self) {
    FrameLoopCall call(env, self);
    return TheSession().Step();
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getDecodeImage(JNIEnv* env, jobject self, jint status) {
    FrameLoopCall call(env, self);
    return TheSession().FinishDeferred(status);
}

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_updateImage(JNIEnv* env, jobject self) {
    FrameLoopCall call(env, self);
    TheSession().RequestUpdate();
}

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_refresh(JNIEnv*, jobject) { TheSession().Refresh(); }

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_changeScreenInfo(JNIEnv*, jobject, jint level, jint mode) {
    corvane::Outcome o = TheSession().SetVideoQuality(level, mode);
    if (o.status == corvane::Outcome::kFailed) PrintNativeError("changeScreenInfo()", o.code, o.text);
}

JNIEXPORT jint JNICALL Java_corvane_ui_RemoteVideo_getFPS(JNIEnv*, jobject) { return TheSession().FrameCount(); }

JNIEXPORT void JNICALL Java_corvane_ui_RemoteVideo_resetFPS(JNIEnv*, jobject) { TheSession().ResetFrameCount(); }

}  // extern "C"
