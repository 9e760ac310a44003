// Natives of corvane.session.PixelCopy: frame-buffer rows into a Java int image.

#include <jni.h>

#include <cstdint>

#include "video/RgbRows.h"

extern "C" {

// Copies w x h pixels from the direct buffer (pixel index src, rows srcStride apart) into dst
// (index dstIndex, rows dstStride apart). Returns false, copying nothing, when either side
// does not hold the whole rectangle.
JNIEXPORT jboolean JNICALL Java_corvane_session_PixelCopy_copyRows(JNIEnv* env, jclass, jobject frame, jlong src,
                                                                   jint srcStride, jintArray dst, jint dstIndex,
                                                                   jint dstStride, jint w, jint h, jboolean xbgr) {
    if (frame == nullptr || dst == nullptr || w <= 0 || h <= 0 || src < 0 || srcStride < w || dstIndex < 0 ||
        dstStride < w)
        return JNI_FALSE;
    auto* base = static_cast<unsigned char*>(env->GetDirectBufferAddress(frame));
    jlong capacity = env->GetDirectBufferCapacity(frame);
    if (base == nullptr || capacity < 0) return JNI_FALSE;
    // Last pixel read and last word written, in 64 bits: no overflow for any int input.
    int64_t srcEnd = int64_t(src) + int64_t(h - 1) * srcStride + w;
    int64_t dstEnd = int64_t(dstIndex) + int64_t(h - 1) * dstStride + w;
    if (srcEnd > capacity / 4 || dstEnd > env->GetArrayLength(dst)) return JNI_FALSE;
    auto* words = static_cast<uint32_t*>(env->GetPrimitiveArrayCritical(dst, nullptr));
    if (words == nullptr) return JNI_FALSE;
    rgbrows::Copy(base + src * 4, size_t(srcStride), words + dstIndex, size_t(dstStride), size_t(w), size_t(h),
                  xbgr ? rgbrows::Layout::kXBGR : rgbrows::Layout::kBGRX);
    env->ReleasePrimitiveArrayCritical(dst, words, 0);
    return JNI_TRUE;
}

}  // extern "C"
