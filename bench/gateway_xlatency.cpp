// Latency through a VNC viewer on an X display (bench/gateway.sh, the independent client):
//   gateway_xlatency CHANGES
// Types a character into the focused window (XTest), then removes it, CHANGES times in all,
// timing each key press to the first change of the X screen; prints the median and p99.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Nearest-rank percentile: sorts its own copy, so the caller's samples keep their order, then
// takes element ceil(p * size) - 1. With 50 samples, p 0.5 gives index 24 and p 0.99 gives
// ceil(49.5) - 1 = 49, the largest. v must not be empty, as size() - 1 would wrap; main returns
// before calling it in that case.
double Pct(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = size_t(std::max(0.0, std::ceil(p * double(v.size())) - 1));
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    int changes = argc > 1 ? std::atoi(argv[1]) : 50;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr || !XShmQueryExtension(d)) {
        std::fprintf(stderr, "gateway_xlatency: no X display with shared memory\n");
        return 1;
    }
    int screen = DefaultScreen(d);
    Window root = RootWindow(d, screen);
    int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
    XShmSegmentInfo shm{};
    // With null data this makes only the image header; bytes_per_line, row padding included, is
    // known from here on and sizes the segment.
    XImage* img = XShmCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, nullptr,
                                  &shm, unsigned(w), unsigned(h));
    shm.shmid = shmget(IPC_PRIVATE, size_t(img->bytes_per_line) * h, IPC_CREAT | 0600);
    shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(d, &shm);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    size_t bytes = size_t(img->bytes_per_line) * h;
    std::vector<char> before(bytes);
    std::vector<double> lat;
    int missed = 0;
    for (int i = 0; i < changes; i++) {
        // Even turns type x and odd turns erase it, so each pair leaves the text as it was; an odd
        // CHANGES leaves one x behind.
        KeySym sym = i % 2 == 0 ? XK_x : XK_BackSpace;
        // The picture to compare with is taken before the clock starts, so its cost is not in the
        // latency.
        XShmGetImage(d, root, img, 0, 0, AllPlanes);
        std::memcpy(before.data(), img->data, bytes);
        KeyCode code = XKeysymToKeycode(d, sym);
        auto t0 = Clock::now();
        XTestFakeKeyEvent(d, code, True, 0);
        // The release follows at once, so the key is not held long enough to repeat.
        XTestFakeKeyEvent(d, code, False, 0);
        XFlush(d);
        bool seen = false;
        // Polls without pausing, so the resolution is one full-screen capture and compare. A
        // changed pixel anywhere ends the wait, so the rest of the screen must be still. After 2 s
        // the change counts as missed and adds no sample.
        while (Clock::now() - t0 < std::chrono::seconds(2)) {
            XShmGetImage(d, root, img, 0, 0, AllPlanes);
            if (std::memcmp(before.data(), img->data, bytes) != 0) {
                lat.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                seen = true;
                break;
            }
        }
        if (!seen) missed++;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the rest of the change
    }
    // Also reached when CHANGES is 0 or not a number, since atoi then gives 0 and the loop never
    // runs.
    if (lat.empty()) {
        std::printf("no change seen\n");
        return 1;
    }
    std::printf("median %.2f ms, p99 %.2f ms over %zu changes%s\n", Pct(lat, 0.5), Pct(lat, 0.99), lat.size(),
                missed ? " (some changes not seen)" : "");
    return 0;
}
