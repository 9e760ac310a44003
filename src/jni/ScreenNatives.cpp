// Natives of corvane.session.SharedScreen: the window's images in X shared memory, which the
// X server reads itself. The frame loop converts each frame into an image there; a paint is
// then one request to the server, where Java2D would first copy a Java image into a segment
// of its own.
//
// The window belongs to AWT's display connection; this file keeps a connection of its own
// (one per process, used under one lock) and finds the window through JAWT. Errors on that
// connection are counted here and never reach the process-wide Xlib error handler, which
// AWT owns.

#include <atomic>
#include <cstdint>
#include <mutex>

#include <dlfcn.h>
#include <jawt.h>
#include <jawt_md.h>
#include <jni.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#undef min  // Xlibint.h's
#undef max

#include "video/RgbRows.h"

namespace {

std::mutex lock;  // guards everything below
Display* display = nullptr;
Visual* visual = nullptr;
GC gc = nullptr;
XShmSegmentInfo segment{};  // the images, one after the other; made once and kept
// Where they are, published once the segment is attached and never changed after: convert
// runs on the frame loop without the lock, which a paint holds while the server draws.
struct Images {
    char* base;
    size_t bytes;
    int count;
};
std::atomic<const Images*> published{nullptr};
XImage* image = nullptr;     // over one image's memory, for the last width and height
std::atomic<unsigned> errors{0};
jboolean(JNICALL* getAwt)(JNIEnv*, JAWT*) = nullptr;
Window topSeen = 0, content = 0;

Bool CountError(Display*, XErrorEvent*, xError*) {
    errors.fetch_add(1, std::memory_order_relaxed);
    return False;  // handled: not passed on to the global handler
}

bool SyncedWithoutError(unsigned before) {
    XSync(display, False);
    return errors.load(std::memory_order_relaxed) == before;
}

bool Opened(JNIEnv* env, jstring jawtPath) {
    if (display != nullptr) return true;
    if (jawtPath == nullptr) return false;
    const char* path = env->GetStringUTFChars(jawtPath, nullptr);
    if (path == nullptr) return false;
    void* jawt = dlopen(path, RTLD_LAZY);
    env->ReleaseStringUTFChars(jawtPath, path);
    if (jawt == nullptr) return false;
    getAwt = reinterpret_cast<jboolean(JNICALL*)(JNIEnv*, JAWT*)>(dlsym(jawt, "JAWT_GetAWT"));
    if (getAwt == nullptr) return false;

    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    for (int code = 1; code < 256; code++) XESetWireToError(d, code, CountError);
    int major, minor;
    Bool pixmaps;
    int scr = DefaultScreen(d);
    Visual* v = DefaultVisual(d, scr);
    bool bpp32 = false;
    int n = 0;
    if (XPixmapFormatValues* f = XListPixmapFormats(d, &n)) {
        for (int i = 0; i < n; i++) bpp32 |= f[i].depth == 24 && f[i].bits_per_pixel == 32;
        XFree(f);
    }
    // The display's pixels must be the converted frame's words: 0x00RRGGBB, low byte first.
    bool usable = XShmQueryVersion(d, &major, &minor, &pixmaps) && bpp32 && DefaultDepth(d, scr) == 24 &&
                  v->c_class == TrueColor && v->red_mask == 0xFF0000 && v->green_mask == 0xFF00 &&
                  v->blue_mask == 0xFF && ImageByteOrder(d) == LSBFirst;
    if (!usable) {
        XCloseDisplay(d);
        return false;
    }
    XGCValues values{};
    values.graphics_exposures = False;  // no NoExpose event per put piling up unread
    gc = XCreateGC(d, RootWindow(d, scr), GCGraphicsExposures, &values);
    display = d;
    visual = v;
    return true;
}

bool MakeSegment(size_t bytesEach, int count) {
    size_t bytes = bytesEach * size_t(count);
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    segment.shmid = id;
    segment.shmaddr = static_cast<char*>(addr);
    segment.readOnly = True;
    unsigned before = errors.load(std::memory_order_relaxed);
    bool attached = XShmAttach(display, &segment) && SyncedWithoutError(before);
    // Gone with the last detach: nothing is left behind when the process ends.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
        shmdt(addr);
        segment = XShmSegmentInfo{};
        return false;
    }
    published.store(new Images{segment.shmaddr, bytesEach, count}, std::memory_order_release);  // kept for good
    return true;
}

// Image i of the segment as width x rows pixels (rows width words apart).
XImage* ImageAt(int i, int width, int rows) {
    if (image == nullptr || image->width != width || image->height != rows) {
        if (image != nullptr) {
            image->data = nullptr;  // the segment's memory is not the image's to free
            XDestroyImage(image);
            image = nullptr;
        }
        XImage* img = XShmCreateImage(display, visual, 24, ZPixmap, nullptr, &segment, unsigned(width), unsigned(rows));
        if (img == nullptr) return nullptr;
        if (img->bits_per_pixel != 32 || img->bytes_per_line != width * 4) {
            XDestroyImage(img);
            return nullptr;
        }
        image = img;
    }
    const Images* images = published.load();
    image->data = images->base + size_t(i) * images->bytes;
    return image;
}

// The window AWT draws the frame's contents into: the deepest child of the frame's window
// under a point of the screen panel (screen coordinates).
Window ContentAt(Window top, int x, int y) {
    Window root = DefaultRootWindow(display), w = top;
    for (int depth = 0; depth < 8; depth++) {
        int wx, wy;
        Window child = 0;
        if (!XTranslateCoordinates(display, root, w, x, y, &wx, &wy, &child) || child == 0) break;
        w = child;
    }
    return w;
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
            if (x11 != nullptr && x11->depth == 24 && x11->visualID == XVisualIDFromVisual(visual)) w = x11->drawable;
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
    if (display == nullptr || bytesEach <= 0 || count <= 0 || bytesEach % 4 != 0 || bytesEach > (jlong(1) << 32) / count)
        return nullptr;
    if (segment.shmaddr == nullptr && !MakeSegment(size_t(bytesEach), count)) return nullptr;
    const Images* images = published.load();
    if (size_t(bytesEach) > images->bytes || count > images->count) return nullptr;
    return env->NewDirectByteBuffer(images->base, jlong(images->bytes) * images->count);
}

// Converts a w x h rectangle of the frame buffer (pixel index src, rows srcStride apart,
// XBGR or BGRX) into image `index` (word index dst, rows dstStride apart) as 0x00RRGGBB.
// False, converting nothing, when either side does not hold the whole rectangle.
JNIEXPORT jboolean JNICALL Java_corvane_session_SharedScreen_convert(JNIEnv* env, jclass, jobject frame, jboolean xbgr,
                                                                    jlong src, jint srcStride, jint index, jlong dst,
                                                                    jint dstStride, jint w, jint h) {
    const Images* images = published.load(std::memory_order_acquire);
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
    const Images* images = published.load();
    if (display == nullptr || images == nullptr || window == nullptr || rects == nullptr || index < 0 ||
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
    XImage* img = top == 0 ? nullptr : ImageAt(index, width, rows);
    if (result == 0 && top == 0) {
        result = -2;
    } else if (result == 0 && img == nullptr) {
        result = -1;
    } else if (result == 0) {
        unsigned before = errors.load(std::memory_order_relaxed);
        if (top != topSeen) {
            topSeen = top;
            content = ContentAt(top, originX + r[0] + r[2] / 2, originY + r[1] + r[3] / 2);
        }
        int wx = 0, wy = 0;
        Window child;
        if (!XTranslateCoordinates(display, DefaultRootWindow(display), content, originX, originY, &wx, &wy, &child)) {
            result = -2;
        } else {
            for (jint i = 0; i < count; i++) {
                jint x = r[4 * i], y = r[4 * i + 1], w = r[4 * i + 2], h = r[4 * i + 3];
                XShmPutImage(display, content, gc, img, x, y, wx + x, wy + y, unsigned(w), unsigned(h), False);
            }
            if (!SyncedWithoutError(before)) {
                result = -3;
                topSeen = 0;  // look the window up again next time
            }
        }
    }
    env->ReleaseIntArrayElements(rects, r, JNI_ABORT);
    return result;
}

}  // extern "C"
