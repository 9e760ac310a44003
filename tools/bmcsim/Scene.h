#pragma once
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "Machine.h"
#include "encoders/VideoEncoder.h"

namespace bmcsim {

// What one frame shows besides the screen size.
struct SceneState {
    Machine::Phase phase = Machine::Phase::Running;
    int step = 0;                       // boot or shutdown step
    int64_t frame = -1;                 // moving parts follow this counter; -1 keeps them still
    int64_t clockSec = -1;              // wall-clock seconds shown; -1 shows a fixed time
    std::string typed;                  // text typed on the console login line
    std::vector<uint8_t> cells, attrs;  // a text screen shown instead (80 x 25), when set

    bool operator==(const SceneState& o) const {
        return phase == o.phase && step == o.step && frame == o.frame && clockSec == o.clockSec && typed == o.typed &&
               cells == o.cells && attrs == o.attrs;
    }
};

// The generated server console: a text-mode boot screen, then a desktop with a clock,
// a terminal with the login line, a load graph and a moving activity block.
class Scene {
public:
    // imageFile: optional PPM (P6) shown instead of the desktop; throws std::runtime_error.
    explicit Scene(const std::string& imageFile = "");

    Image render(int width, int height, const SceneState& s) const;

    bool hasImage() const { return image_.width > 0; }
    int imageWidth() const { return image_.width; }
    int imageHeight() const { return image_.height; }

private:
    Image image_;
};

Image LoadPpm(const std::string& path);
// The same from a stream; name goes into the error texts.
Image ReadPpm(std::istream& f, const std::string& name);
void SavePpm(const std::string& path, const Image& img);

}  // namespace bmcsim
