// Natives of corvane.ui.RegionVideo, the host class that takes merged changed rectangles.

#include "Session.h"

extern "C" {

JNIEXPORT jint JNICALL Java_corvane_ui_RegionVideo_frameRowStride(JNIEnv*, jobject) {
    return jint(TheSession().Layout().rowStride);
}

}  // extern "C"
