// The simulator's console font reader (pilot3 text screens) on arbitrary bytes: it either
// refuses with a message or fills all 256 glyphs from inside the input.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoders/Pilot3Encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> d(data, data + size);
    try {
        bmcsim::TextFont f = bmcsim::ParseConsoleFont(d, "input");
        // Every glyph is 16 bytes copied from the input, so a font needs 256 of them at least.
        if (size < 256 * 16) __builtin_trap();
        for (const auto& g : f.glyph)
            if (memmem(d.data(), d.size(), g, sizeof g) == nullptr) __builtin_trap();
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()).empty()) __builtin_trap();
    }
    return 0;
}
