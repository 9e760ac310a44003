// Natives of corvane.session.SharedScreen: the window's images in X shared memory, which the
// X server reads itself (src/x11/SharedImages). The frame loop converts each frame into an
// image there; a paint is then one request to the server, where Java2D would first copy a
// Java image into a segment of its own. This file finds AWT's window through JAWT and keeps
// the calls to the images under one lock.

#include <cstdint>
#include <mutex>

#include <dlfcn.h>
#include <jawt.h>
#include <jawt_md.h>
#include <jni.h>

#include "video/RgbRows.h"
#include "x11/SharedImages.h"

namespace {

std::mutex lock;  // guards the images' calls but Published(), and getAwt
jboolean(JNICALL* getAwt)(JNIEnv*, JAWT*) = nullptr;

bool Opened(JNIEnv* env, jstring jawtPath) {
    if (shmimages::IsOpen()) return true;
    if (jawtPath == nullptr) return false;
    const char* path = env->GetStringUTFChars(jawtPath, nullptr);
    if (path == nullptr) return false;
    void* jawt = dlopen(path, RTLD_LAZY);
    env->ReleaseStringUTFChars(jawtPath, path);
    if (jawt == nullptr) return false;
    getAwt = reinterpret_cast<jboolean(JNICALL*)(JNIEnv*, JAWT*)>(dlsym(jawt, "JAWT_GetAWT"));
    if (getAwt == nullptr) return false;
    return shmimages::Open();
}

Window FrameWindow(JNIEnv* env, jobject frame) {
    JAWT awt{};
    awt.version = JAWT_VERSION_1_4;
    if (getAwt == nullptr || !getAwt(env, &awt)) return 0;
    JAWT_DrawingSurface* ds = awt.GetDrawingSurface(env, frame);
    if (ds == nullptr) return 0;
    Window w = 0;
    jint state = ds->Lock(ds);
    if ((state & JAWT_LOCK_ERROR) == 0) {
        if (JAWT_DrawingSurfaceInfo* dsi = ds->GetDrawingSurfaceInfo(ds)) {
            auto* x11 = static_cast<JAWT_X11DrawingSurfaceInfo*>(dsi->platformInfo);
            if (x11 != nullptr && x11->depth == 24 && x11->visualID == shmimages::VisualId()) w = x11->drawable;
            ds->FreeDrawingSurfaceInfo(dsi);
        }
        ds->Unlock(ds);
    }
    awt.FreeDrawingSurface(ds);
    return w;
}

}  // namespace

extern "C" {

// Whether frames can be shown through shared memory on this display (opens the connection once).
JNIEXPORT jboolean JNICALL Java_corvane_session_SharedScreen_open(JNIEnv* env, jclass, jstring jawtPath) {
    std::lock_guard<std::mutex> g(lock);
    return Opened(env, jawtPath) ? JNI_TRUE : JNI_FALSE;
}

// `count` images of `bytesEach` bytes in one segment the X server has attached, as a direct
// buffer; made on the first call and kept for the process (a paint may still read one while
// a new session starts). Null when shared memory cannot be had or a later call asks for more.
JNIEXPORT jobject JNICALL Java_corvane_session_SharedScreen_images0(JNIEnv* env, jclass, jlong bytesEach, jint count) {
    std::lock_guard<std::mutex> g(lock);
    if (!shmimages::IsOpen() || bytesEach <= 0 || count <= 0 || bytesEach % 4 != 0 ||
        bytesEach > (jlong(1) << 32) / count)
        return nullptr;
    if (shmimages::Published() == nullptr && !shmimages::MakeImages(size_t(bytesEach), count)) return nullptr;
    const shmimages::Images* images = shmimages::Published();
    if (size_t(bytesEach) > images->bytes || count > images->count) return nullptr;
    return env->NewDirectByteBuffer(images->base, jlong(images->bytes) * images->count);
}

// Converts a w x h rectangle of the frame buffer (pixel index src, rows srcStride apart,
// XBGR or BGRX) into image `index` (word index dst, rows dstStride apart) as 0x00RRGGBB.
// False, converting nothing, when either side does not hold the whole rectangle.
JNIEXPORT jboolean JNICALL Java_corvane_session_SharedScreen_convert(JNIEnv* env, jclass, jobject frame, jboolean xbgr,
                                                                     jlong src, jint srcStride, jint index, jlong dst,
                                                                     jint dstStride, jint w, jint h) {
    const shmimages::Images* images = shmimages::Published();
    if (images == nullptr || frame == nullptr || index < 0 || index >= images->count || w <= 0 || h <= 0 || src < 0 ||
        dst < 0 || srcStride < w || dstStride < w)
        return JNI_FALSE;
    auto* base = static_cast<const unsigned char*>(env->GetDirectBufferAddress(frame));
    jlong capacity = env->GetDirectBufferCapacity(frame);
    if (base == nullptr || capacity < 0) return JNI_FALSE;
    int64_t srcEnd = int64_t(src) + int64_t(h - 1) * srcStride + w;
    int64_t dstEnd = int64_t(dst) + int64_t(h - 1) * dstStride + w;
    if (srcEnd > capacity / 4 || dstEnd > int64_t(images->bytes / 4)) return JNI_FALSE;
    auto* words = reinterpret_cast<uint32_t*>(images->base + size_t(index) * images->bytes);
    rgbrows::Copy(base + src * 4, size_t(srcStride), words + dst, size_t(dstStride), size_t(w), size_t(h),
                  xbgr ? rgbrows::Layout::kXBGR : rgbrows::Layout::kBGRX);
    return JNI_TRUE;
}

// Puts rectangles of image `index` (width x rows pixels) on the window of `window`: rects
// holds count x (x, y, w, h) within the image; (originX, originY) is where its pixel 0,0
// falls on the screen. Returns once the X server has drawn them: 0, or -1 bad arguments,
// -2 no window, -3 an X error.
JNIEXPORT jint JNICALL Java_corvane_session_SharedScreen_put(JNIEnv* env, jclass, jobject window, jint index,
                                                             jint width, jint rows, jint originX, jint originY,
                                                             jintArray rects, jint count) {
    std::lock_guard<std::mutex> g(lock);
    const shmimages::Images* images = shmimages::Published();
    if (!shmimages::IsOpen() || images == nullptr || window == nullptr || rects == nullptr || index < 0 ||
        index >= images->count || width <= 0 || rows <= 0 || uint64_t(width) * uint64_t(rows) * 4 > images->bytes ||
        count < 0 || env->GetArrayLength(rects) < jlong(count) * 4)
        return -1;
    if (count == 0) return 0;
    jint* r = env->GetIntArrayElements(rects, nullptr);
    if (r == nullptr) return -1;
    jint result = 0;
    for (jint i = 0; i < count && result == 0; i++) {
        jint x = r[4 * i], y = r[4 * i + 1], w = r[4 * i + 2], h = r[4 * i + 3];
        if (x < 0 || y < 0 || w <= 0 || h <= 0 || w > width - x || h > rows - y) result = -1;
    }
    Window top = result == 0 ? FrameWindow(env, window) : 0;
    if (result == 0 && top == 0) {
        result = -2;
    } else if (result == 0) {
        result = shmimages::Put(top, index, width, rows, originX, originY, r, count);
    }
    env->ReleaseIntArrayElements(rects, r, JNI_ABORT);
    return result;
}

}  // extern "C"
