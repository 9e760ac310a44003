#include "TextOcr.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace corvane {
namespace {

using AvailableFn = bool (*)();
using LinesFn = std::vector<TextLine> (*)(const uint8_t*, int, int, int, int);

struct Module {
    AvailableFn available = nullptr;
    LinesFn lines = nullptr;
};

// libcorvaneocr.so beside the binary that holds this code (the JNI library, a test, a
// benchmark). Tesseract's OpenMP threads would take every core for one screen, and OpenMP
// reads its thread limit only when it is loaded: unless the process already has it, the
// limit is set to one thread before the engine comes in.
const Module& Load() {
    static Module m;
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info self{};
        if (dladdr(reinterpret_cast<void*>(&Load), &self) == 0 || self.dli_fname == nullptr) return;
        std::string dir = self.dli_fname;
        const size_t slash = dir.rfind('/');
        dir = slash == std::string::npos ? "." : dir.substr(0, slash);
        if (dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD) == nullptr) setenv("OMP_THREAD_LIMIT", "1", 0);
        void* h = dlopen((dir + "/libcorvaneocr.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) return;
        m.available = reinterpret_cast<AvailableFn>(dlsym(h, "CorvaneOcrAvailable"));
        m.lines = reinterpret_cast<LinesFn>(dlsym(h, "CorvaneOcrLines"));
        if (m.available == nullptr || m.lines == nullptr) m = Module{};
    });
    return m;
}

}  // namespace

bool OcrAvailable() {
    const Module& m = Load();
    return m.available != nullptr && m.available();
}

std::vector<TextLine> OcrLines(const uint8_t* gray, int width, int height, int dx, int dy) {
    const Module& m = Load();
    if (m.lines == nullptr) return {};
    return m.lines(gray, width, height, dx, dy);
}

}  // namespace corvane
