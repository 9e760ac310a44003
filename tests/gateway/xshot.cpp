// Compares the X screen with a PPM picture, retrying until they match or the time is up:
//   xshot REF.ppm MEAN PEAK [SECONDS] [OUT.ppm]
// Prints the last difference; exit status 0 on a match, 1 otherwise, 77 without a display.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: xshot REF.ppm MEAN PEAK [SECONDS] [OUT.ppm]\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    // The extractions skip white space but not PPM comment lines, so a header holding one fails
    // here. The 255 limit keeps every sample at one byte, which the three-bytes-per-pixel indexing
    // below relies on.
    if (!(in >> magic >> w >> h >> max) || magic != "P6" || max != 255) return 1;
    // One white space byte ends the header and is still unread; left in place, it would shift
    // every sample by one.
    in.get();
    std::vector<unsigned char> ref(size_t(w) * h * 3);
    in.read(reinterpret_cast<char*>(ref.data()), std::streamsize(ref.size()));
    double maxMean = std::atof(argv[2]);
    int maxPeak = std::atoi(argv[3]);
    int seconds = argc > 4 ? std::atoi(argv[4]) : 10;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::printf("no display\n");
        return 77;
    }
    Window root = DefaultRootWindow(d);
    double mean = 0;
    int peak = 0;
    std::vector<unsigned char> shot(ref.size());
    // With the 200 ms pause this is about five tries a second, so 10 seconds gives 50 tries.
    for (int tries = 0; tries < seconds * 5; tries++) {
        XImage* img = XGetImage(d, root, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        if (img == nullptr) break;
        double sum = 0;
        // Both figures start again with each capture, so the result describes the last one only.
        peak = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                unsigned long p = XGetPixel(img, x, y);
                // Red sits in bits 16 to 23, green in 8 to 15, blue in 0 to 7: 0xFF8040 gives 255,
                // 128, 64.
                unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                        static_cast<unsigned char>(p)};
                for (int k = 0; k < 3; k++) {
                    shot[(size_t(y) * w + x) * 3 + k] = rgb[k];
                    int diff = std::abs(int(rgb[k]) - int(ref[(size_t(y) * w + x) * 3 + k]));
                    sum += diff;
                    if (diff > peak) peak = diff;
                }
            }
        XDestroyImage(img);
        // The mean is per sample, not per pixel: in a 2x1 picture one sample off by 12 gives 12 /
        // 6 = 2, with a peak of 12.
        mean = sum / (double(w) * h * 3);
        if (mean <= maxMean && peak <= maxPeak) break;
        usleep(200000);
    }
    XCloseDisplay(d);
    if (argc > 5) {
        std::ofstream out(argv[5], std::ios::binary);
        out << "P6\n" << w << " " << h << "\n255\n";
        out.write(reinterpret_cast<const char*>(shot.data()), std::streamsize(shot.size()));
    }
    std::printf("difference mean=%.3f peak=%d\n", mean, peak);
    return mean <= maxMean && peak <= maxPeak ? 0 : 1;
}
