// Natives of corvane.jni.Encodings: the encoding table, as far as Java needs it.
#include <jni.h>

#include <cstdint>

#include "video/Encodings.h"

extern "C" {

// 0 XBGR, 1 BGRX, -1 for an encoding without a decoder.
JNIEXPORT jint JNICALL Java_corvane_jni_Encodings_pixelOrder0(JNIEnv*, jclass, jint encoding) {
    const EncodingInfo* e = FindEncoding(uint32_t(encoding));
    if (e == nullptr) return -1;
    return e->order == PixelOrder::kBGRX ? 1 : 0;
}

}  // extern "C"
