// Encoding 89: a full update is the whole frame, an incremental one the 16 x 16 tiles that
// changed. Options: depth=555 (RGB555, default) or depth=222 (2-2-2, one byte per pixel).
#include <algorithm>
#include <stdexcept>

#include "ColourReduce.h"
#include "VideoEncoder.h"

namespace bmcsim {

namespace {

// Builds update payloads from a picture and, if given, an earlier one of the same size. Make
// checks the depth option; encode() then sends either the whole frame or the tiles in which same()
// finds a difference, and both paths write colours through pixel(). The 10-byte header is reserved
// first and completed last, when the tile count and total length are known.
const int kTile = 16;

class HermonEncoder : public VideoEncoder {
public:
    explicit HermonEncoder(bool rgb555) : rgb555_(rgb555) {}

    uint32_t encoding() const override { return 89; }
    int maxWidth() const override { return 1280; }
    int maxHeight() const override { return 1024; }

    std::vector<uint8_t> encode(const Image& img, const Image* prev) override {
        if (prev && (prev->width != img.width || prev->height != img.height)) prev = nullptr;
        std::vector<uint8_t> out(10, 0);
        out[1] = rgb555_ ? 0 : 2;
        uint32_t tiles = 0;
        if (prev == nullptr) {
            out[0] = 1;
            out.reserve(10 + img.px.size() * (rgb555_ ? 2 : 1));
            for (uint32_t p : img.px) pixel(out, p);
        } else {
            out[0] = 0;
            // At the 1280 x 1024 limit there are 80 columns and 64 rows of tiles, so both tile
            // numbers fit their single bytes.
            for (int ty = 0; ty * kTile < img.height; ty++)
                for (int tx = 0; tx * kTile < img.width; tx++) {
                    if (same(img, *prev, tx, ty)) continue;
                    out.insert(out.end(), {0, 0, 0, 0, uint8_t(ty), uint8_t(tx)});
                    // Pixels past the screen's edge are sent black; the viewer clips them.
                    for (int y = ty * kTile; y < ty * kTile + kTile; y++)
                        for (int x = tx * kTile; x < tx * kTile + kTile; x++)
                            pixel(out, x < img.width && y < img.height ? img.at(x, y) : 0);
                    tiles++;
                }
            if (tiles == 0) return {};
        }
        // The length counts the header too: one changed tile in RGB555 gives 10 + 6 + 512 = 528
        // bytes.
        put32(out, 2, tiles);
        put32(out, 6, uint32_t(out.size()));
        return out;
    }

private:
    void pixel(std::vector<uint8_t>& out, uint32_t rgb) const {
        if (rgb555_) {
            // Low byte first, unlike the header fields: 0xFF0000 becomes 0x7C00 and goes out as 00
            // 7C.
            uint16_t v = ToRGB555(rgb);
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(v >> 8));
        } else {
            out.push_back(To222(rgb));
        }
    }

    // Compares the unreduced colours, so a change too small for the sent depth still resends the
    // tile.
    static bool same(const Image& a, const Image& b, int tx, int ty) {
        for (int y = ty * kTile; y < std::min(a.height, ty * kTile + kTile); y++)
            for (int x = tx * kTile; x < std::min(a.width, tx * kTile + kTile); x++)
                if (a.at(x, y) != b.at(x, y)) return false;
        return true;
    }

    static void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) out[at + i] = uint8_t(v >> (24 - 8 * i));
    }

    bool rgb555_;
};

std::unique_ptr<VideoEncoder> Make(const EncoderOptions& o) {
    std::string depth = OptStr(o, "depth", "555");
    if (depth != "555" && depth != "222") throw std::invalid_argument("option depth: 555 or 222, not " + depth);
    return std::make_unique<HermonEncoder>(depth == "555");
}

const EncoderRegistrar reg("hermon", "encoding 89: whole frames, then changed 16x16 tiles; depth=555 (default) or 222",
                           Make);

}  // namespace
}  // namespace bmcsim
