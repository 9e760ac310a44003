#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bmcsim {

// A screen image: 0x00RRGGBB per pixel, row-major, no padding.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> px;
    // A text screen's 80-column character codes, when the picture is one (else empty).
    std::vector<uint8_t> textCodes;

    Image() = default;
    Image(int w, int h, uint32_t fill = 0) : width(w), height(h), px(size_t(w) * h, fill) {}
    uint32_t at(int x, int y) const { return px[size_t(y) * width + x]; }
    uint32_t& at(int x, int y) { return px[size_t(y) * width + x]; }
};

// Encoder options from the command line ("key=value"); each encoder documents its keys.
using EncoderOptions = std::map<std::string, std::string>;

// One video format of the simulator: turns screen images into update payloads.
class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;

    // Encoding number written into the update header.
    virtual uint32_t encoding() const = 0;

    // Payload for one framebuffer update that shows `img`. With prev null the payload
    // redraws the whole frame; otherwise it may carry only what differs from prev, and an
    // empty result means nothing changed.
    virtual std::vector<uint8_t> encode(const Image& img, const Image* prev) = 0;

    // Largest screen the format can carry (0: no limit of its own).
    virtual int maxWidth() const { return 0; }
    virtual int maxHeight() const { return 0; }
};

using EncoderFactory = std::unique_ptr<VideoEncoder> (*)(const EncoderOptions&);

// Registration is static: each encoder's source defines a registrar object, so the
// encoder object library must be linked whole (it is an OBJECT library in CMake).
struct EncoderRegistrar {
    EncoderRegistrar(const char* name, const char* help, EncoderFactory f);
};

std::unique_ptr<VideoEncoder> CreateEncoder(const std::string& name, const EncoderOptions& opts);
std::vector<std::pair<std::string, std::string>> EncoderList();  // name, help

// Option helpers: throw std::invalid_argument with a clear text on a bad value.
int OptInt(const EncoderOptions& o, const std::string& key, int def);
std::string OptStr(const EncoderOptions& o, const std::string& key, const std::string& def);

}  // namespace bmcsim
