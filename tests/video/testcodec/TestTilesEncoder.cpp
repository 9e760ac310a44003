// The simulator's side of the tests' own format (TestTilesDecoder.h): whole frames only.
#include "TestTilesDecoder.h"
#include "encoders/VideoEncoder.h"

namespace {

// Keeps no state between calls and ignores the previous image, so an unchanged picture is sent in
// full again.
class TestTilesEncoder : public bmcsim::VideoEncoder {
public:
    uint32_t encoding() const override { return TestTilesDecoder::kEncoding; }
    std::vector<uint8_t> encode(const bmcsim::Image& img, const bmcsim::Image*) override {
        // The leading 1 is the byte Decode insists on.
        std::vector<uint8_t> out{1};
        out.reserve(1 + img.px.size() * 3);
        for (uint32_t px : img.px) {
            // The word 0x204060 becomes the bytes 20 40 60, which Decode stores in reverse order.
            out.push_back(uint8_t(px >> 16));
            out.push_back(uint8_t(px >> 8));
            out.push_back(uint8_t(px));
        }
        return out;
    }
};

// The factory ignores the options, as the format has no variants.
const bmcsim::EncoderRegistrar kReg("testtiles", "the tests' own format: whole frames of RGB bytes",
                                    [](const bmcsim::EncoderOptions&) -> std::unique_ptr<bmcsim::VideoEncoder> {
                                        return std::make_unique<TestTilesEncoder>();
                                    });

}  // namespace
