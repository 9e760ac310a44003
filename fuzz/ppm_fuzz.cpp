// The simulator's image reader (--image) on arbitrary files: it either refuses with a
// message or returns an image of the size its header states, within the reader's limits.
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        bmcsim::Image img = bmcsim::ReadPpm(in, "input");
        if (img.width < 1 || img.height < 1 || img.width > 4096 || img.height > 4096) __builtin_trap();
        if (img.px.size() != size_t(img.width) * size_t(img.height)) __builtin_trap();
        // Three bytes per pixel must have been in the input.
        if (img.px.size() * 3 > size) __builtin_trap();
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()).empty()) __builtin_trap();
    }
    return 0;
}
