#include "SharedImages.h"

#include <atomic>
#include <cstdint>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#undef min  // Xlibint.h's
#undef max

namespace shmimages {
namespace {

Display* display = nullptr;
Visual* visual = nullptr;
GC gc = nullptr;
XShmSegmentInfo segment{};  // the images, one after the other; made once and kept
// Published for converts on the frame loop, which run without the caller's lock (a paint
// holds it while the server draws).
std::atomic<const Images*> published{nullptr};
XImage* image = nullptr;  // over one image's memory, for the last width and height
std::atomic<unsigned> errors{0};
Window topSeen = 0, content = 0;

Bool CountError(Display*, XErrorEvent*, xError*) {
    errors.fetch_add(1, std::memory_order_relaxed);
    return False;  // handled: not passed on to the global handler
}

bool SyncedWithoutError(unsigned before) {
    XSync(display, False);
    return errors.load(std::memory_order_relaxed) == before;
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

}  // namespace

bool IsOpen() { return display != nullptr; }

bool Open() {
    if (display != nullptr) return true;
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

unsigned long VisualId() { return visual != nullptr ? XVisualIDFromVisual(visual) : 0; }

bool MakeImages(size_t bytesEach, int count) {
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

const Images* Published() { return published.load(std::memory_order_acquire); }

int Put(unsigned long top, int index, int width, int rows, int originX, int originY, const int* r, int count) {
    XImage* img = ImageAt(index, width, rows);
    if (img == nullptr) return -1;
    unsigned before = errors.load(std::memory_order_relaxed);
    if (top != topSeen) {
        topSeen = top;
        content = ContentAt(top, originX + r[0] + r[2] / 2, originY + r[1] + r[3] / 2);
    }
    int wx = 0, wy = 0;
    Window child;
    if (!XTranslateCoordinates(display, DefaultRootWindow(display), content, originX, originY, &wx, &wy, &child))
        return -2;
    for (int i = 0; i < count; i++) {
        int x = r[4 * i], y = r[4 * i + 1], w = r[4 * i + 2], h = r[4 * i + 3];
        XShmPutImage(display, content, gc, img, x, y, wx + x, wy + y, unsigned(w), unsigned(h), False);
    }
    if (!SyncedWithoutError(before)) {
        topSeen = 0;  // look the window up again next time
        return -3;
    }
    return 0;
}

}  // namespace shmimages
