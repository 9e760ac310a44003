// Natives of corvane.ui.RegionVideo, the host class that takes merged changed rectangles.

#include "Session.h"

namespace {
jobject secondFrameObj = nullptr;  // kept alive while the screen may write it
jobject displayFramesObj = nullptr;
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

// Images in the display's words that frames are decoded straight into (after init).
JNIEXPORT jboolean JNICALL Java_corvane_ui_RegionVideo_useDisplayFrames(JNIEnv* env, jobject, jobject images,
                                                                        jlong bytesEach, jint count) {
    if (images == nullptr || bytesEach <= 0 || count <= 0) return JNI_FALSE;
    auto* base = static_cast<unsigned char*>(env->GetDirectBufferAddress(images));
    jlong capacity = env->GetDirectBufferCapacity(images);
    if (base == nullptr || capacity <= 0 || bytesEach > capacity / count) return JNI_FALSE;
    if (!TheSession().UseDisplayFrames(base, size_t(bytesEach), int(count))) return JNI_FALSE;
    if (displayFramesObj != nullptr) env->DeleteGlobalRef(displayFramesObj);
    displayFramesObj = env->NewGlobalRef(images);
    return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_corvane_ui_RegionVideo_chooseDisplayFrame(JNIEnv*, jobject, jint index) {
    TheSession().ChooseDisplayFrame(int(index));
}

JNIEXPORT jint JNICALL Java_corvane_ui_RegionVideo_displayFront(JNIEnv*, jobject) {
    return jint(TheSession().DisplayFront());
}

// {decode ns without payload reads, payload read ns, decodes} of the session's screen so far.
JNIEXPORT void JNICALL Java_corvane_ui_RegionVideo_decodeTimes(JNIEnv* env, jclass, jlongArray out) {
    if (out == nullptr || env->GetArrayLength(out) < 3) return;
    corvane::ConsoleSession::DecodeTimes t = TheSession().Times();
    const jlong v[3] = {jlong(t.decodeNs), jlong(t.readNs), jlong(t.decodes)};
    env->SetLongArrayRegion(out, 0, 3, v);
}

JNIEXPORT void JNICALL Java_corvane_ui_RegionVideo_requestAhead(JNIEnv*, jobject, jboolean on) {
    TheSession().SetRequestAhead(on == JNI_TRUE);
}

}  // extern "C"
