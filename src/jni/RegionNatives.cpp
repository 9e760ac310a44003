// Natives of corvane.ui.RegionVideo, the host class that takes merged changed rectangles.

#include "Session.h"

namespace {
jobject secondFrameObj = nullptr;  // kept alive while the screen may write it
}

extern "C" {

JNIEXPORT jint JNICALL Java_corvane_ui_RegionVideo_frameRowStride(JNIEnv*, jobject) {
    return jint(TheSession().Layout().rowStride);
}

JNIEXPORT jint JNICALL Java_corvane_ui_RegionVideo_frameEncoding(JNIEnv*, jobject) {
    return jint(TheSession().Layout().encoding);
}

// A second direct buffer for frames to take turns in (after init); false when refused.
JNIEXPORT jboolean JNICALL Java_corvane_ui_RegionVideo_useSecondFrame(JNIEnv* env, jobject, jobject frame) {
    if (frame == nullptr) return JNI_FALSE;
    auto* base = static_cast<unsigned char*>(env->GetDirectBufferAddress(frame));
    jlong capacity = env->GetDirectBufferCapacity(frame);
    if (base == nullptr || capacity <= 0) return JNI_FALSE;
    if (!TheSession().UseSecondFrame(base, size_t(capacity))) return JNI_FALSE;
    if (secondFrameObj != nullptr) env->DeleteGlobalRef(secondFrameObj);
    secondFrameObj = env->NewGlobalRef(frame);
    return JNI_TRUE;
}

JNIEXPORT jint JNICALL Java_corvane_ui_RegionVideo_frontFrame(JNIEnv*, jobject) {
    return jint(TheSession().FrontFrame());
}

JNIEXPORT void JNICALL Java_corvane_ui_RegionVideo_requestAhead(JNIEnv*, jobject, jboolean on) {
    TheSession().SetRequestAhead(on == JNI_TRUE);
}

}  // extern "C"
