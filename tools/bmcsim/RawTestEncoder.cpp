// A trivial format for testing the simulator itself before the real encoders exist:
// every changed frame is sent whole as 4 bytes per pixel (0, red, green, blue).
#include "encoders/VideoEncoder.h"

namespace bmcsim {
namespace {

class RawTestEncoder : public VideoEncoder {
public:
    uint32_t encoding() const override { return 0; }
    std::vector<uint8_t> encode(const Image& img, const Image* prev) override {
        if (prev && prev->width == img.width && prev->height == img.height && prev->px == img.px) return {};
        std::vector<uint8_t> out;
        out.reserve(img.px.size() * 4);
        for (uint32_t p : img.px) {
            out.push_back(0);
            out.push_back(uint8_t(p >> 16));
            out.push_back(uint8_t(p >> 8));
            out.push_back(uint8_t(p));
        }
        return out;
    }
};

std::unique_ptr<VideoEncoder> Make(const EncoderOptions&) { return std::make_unique<RawTestEncoder>(); }

const EncoderRegistrar reg("raw-test",
                           "encoding 0, whole frames of 0,R,G,B bytes; no viewer decodes it (simulator self-test)",
                           Make);

}  // namespace
}  // namespace bmcsim
