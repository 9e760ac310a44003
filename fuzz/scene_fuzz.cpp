// The simulator's screen with arbitrary sizes, phases and typed text (the console line shows
// what a viewer types, so any byte reaches the font): the image has the asked size and no
// drawing lands outside it. Bytes 0-3: width and height, 4: phase, 5: step, 6: frame; the
// rest is the typed text.
#include <cstdint>
#include <string>

#include "Scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    static const bmcsim::Scene scene;
    const int w = (data[0] | data[1] << 8) % 641;
    const int h = (data[2] | data[3] << 8) % 481;
    bmcsim::SceneState s;
    s.phase = bmcsim::Machine::Phase(data[4] % 4);
    s.step = data[5] - 8;  // steps before the first and past the last too
    s.frame = data[6] == 255 ? -1 : int64_t(data[6]) * 977;
    s.clockSec = data[6] == 255 ? -1 : int64_t(data[6]) << 24;
    s.typed.assign(reinterpret_cast<const char*>(data + 7), size - 7);
    bmcsim::Image img = scene.render(w, h, s);
    if (img.width != w || img.height != h || img.px.size() != size_t(w) * size_t(h)) __builtin_trap();
    for (uint32_t p : img.px)
        if (p > 0xFFFFFF) __builtin_trap();
    return 0;
}
