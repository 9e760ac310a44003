// Encoding 96: every 16 x 16 tile (full update, kind 0) or the tiles that changed (kind 1),
// each in the smallest of: solid, one foreground colour with subrectangles, coloured
// subrectangles, raw. Options: wrap=none (default), rle or huffman packs the whole message
// with the library's compressor; tiles=auto (default), raw, solid, sub or colour forces
// that subencoding where it can show the tile exactly (raw otherwise), for tests.
#include <algorithm>
#include <array>
#include <stdexcept>

#include "ColourReduce.h"
#include "VideoEncoder.h"
#include "video/Huffman.h"
#include "video/RLE.h"

namespace bmcsim {
namespace {

// Tile side in pixels. The 256-entry arrays and the 4-bit positions and sizes of the subrectangles
// rely on it being 16.
const int kTile = 16;

// Auto picks by size; the others pin one subencoding, and a tile that it cannot show exactly goes
// out raw.
enum class Force { Auto, Raw, Solid, Sub, Colour };

// A rectangle inside one tile, in pixels: x and y run from 0 to 15, w and h from 1 to 16. Sizes go
// out minus one so that 16 fits in four bits.
struct SubRect {
    uint16_t colour;
    uint8_t x, y, w, h;
};

// Holds nothing but its options between calls: the caller supplies the previous picture, so one
// object can encode unrelated streams.
class YarkonEncoder : public VideoEncoder {
public:
    YarkonEncoder(int wrap, Force force) : wrap_(wrap), force_(force) {}

    uint32_t encoding() const override { return 96; }
    // At 1920 x 1200 there are 120 x 75 = 9000 tiles. All raw, they take 7 + 9000 * (4 + 513) =
    // 4653007 bytes, under the 5242880 of 5 MiB.
    int maxWidth() const override { return 1920; }   // tile columns are one byte, and the
    int maxHeight() const override { return 1200; }  // message must fit the 5 MiB unpack area

    std::vector<uint8_t> encode(const Image& img, const Image* prev) override {
        // Tiles of differently sized pictures cannot be compared, so a resolution change falls
        // back to a full update.
        if (prev && (prev->width != img.width || prev->height != img.height)) prev = nullptr;
        // The seven header bytes are the kind, the tile count, filled in once it is known, and
        // four that stay zero.
        std::vector<uint8_t> msg{uint8_t(prev ? 1 : 0), 0, 0, 0, 0, 0, 0};
        uint32_t tiles = 0;
        for (int ty = 0; ty * kTile < img.height; ty++)
            for (int tx = 0; tx * kTile < img.width; tx++) {
                // Compares the 24-bit pixels, so a change too small to survive RGB555 still sends
                // its tile.
                if (prev && same(img, *prev, tx, ty)) continue;
                std::vector<uint8_t> data = tile(img, tx, ty);
                // The data size goes high byte first, unlike the colours inside the data: a raw
                // tile's 513 bytes are written as 02 01.
                msg.insert(msg.end(), {uint8_t(tx), uint8_t(ty), uint8_t(data.size() >> 8), uint8_t(data.size())});
                msg.insert(msg.end(), data.begin(), data.end());
                tiles++;
            }
        // Leaves before any wrapping, since the caller takes only an empty result as "nothing
        // changed".
        if (prev && tiles == 0) return {};
        msg[1] = uint8_t(tiles >> 8);
        msg[2] = uint8_t(tiles);
        if (wrap_ == 0) return msg;

        // Sized for the compressor's worst case, then cut to what it wrote. The 9 bytes in front
        // hold the marker and the packed and unpacked sizes, both high byte first.
        std::vector<uint8_t> out(9 + (wrap_ == 1 ? RLE_MaxCompressed(msg.size()) : Huffman_MaxCompressed(msg.size())));
        uint32_t n = wrap_ == 1 ? RLE_Compress(msg.data(), out.data() + 9, uint32_t(msg.size()))
                                : Huffman_Compress(msg.data(), out.data() + 9, uint32_t(msg.size()));
        out.resize(9 + n);
        out[0] = wrap_ == 1 ? 0xFE : 0xFF;
        put32(out, 1, n);
        put32(out, 5, uint32_t(msg.size()));
        return out;
    }

private:
    static bool same(const Image& a, const Image& b, int tx, int ty) {
        for (int y = ty * kTile; y < std::min(a.height, ty * kTile + kTile); y++)
            for (int x = tx * kTile; x < std::min(a.width, tx * kTile + kTile); x++)
                if (a.at(x, y) != b.at(x, y)) return false;
        return true;
    }

    static void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
        for (int i = 0; i < 4; i++) v[at + i] = uint8_t(x >> (24 - 8 * i));
    }

    // Low byte first: 0x7C1F is sent as 1F 7C.
    static void colour(std::vector<uint8_t>& v, uint16_t c) {
        v.push_back(uint8_t(c));
        v.push_back(uint8_t(c >> 8));
    }

    // Greedy cover of the pixels that differ from bg by single-colour rectangles.
    static std::vector<SubRect> cover(const std::array<uint16_t, 256>& px, uint16_t bg) {
        std::vector<SubRect> r;
        std::array<bool, 256> done{};
        for (int y = 0; y < kTile; y++)
            for (int x = 0; x < kTile; x++) {
                if (done[y * kTile + x] || px[y * kTile + x] == bg) continue;
                const uint16_t c = px[y * kTile + x];
                int w = 1;
                while (x + w < kTile && !done[y * kTile + x + w] && px[y * kTile + x + w] == c) w++;
                int h = 1;
                for (; y + h < kTile; h++) {
                    bool row = true;
                    for (int i = 0; i < w && row; i++)
                        row = !done[(y + h) * kTile + x + i] && px[(y + h) * kTile + x + i] == c;
                    if (!row) break;
                }
                for (int j = 0; j < h; j++)
                    for (int i = 0; i < w; i++) done[(y + j) * kTile + x + i] = true;
                r.push_back(SubRect{c, uint8_t(x), uint8_t(y), uint8_t(w), uint8_t(h)});
            }
        return r;
    }

    // Reduces the tile to RGB555, counts its colours, then tries solid, one foreground and
    // coloured rectangles in turn. The raw form, 1 + 256 * 2 = 513 bytes, is built first because
    // several branches fall back to it.
    std::vector<uint8_t> tile(const Image& img, int tx, int ty) const {
        // Pixels past the screen's edge repeat the nearest one on screen; the viewer clips them.
        std::array<uint16_t, 256> px;
        for (int y = 0; y < kTile; y++)
            for (int x = 0; x < kTile; x++) {
                // On a 40-pixel-wide screen tile column 2 spans x 32 to 47, and x 40 to 47 repeat
                // column 39. Repeating adds no new colour and tends to lengthen runs.
                int sx = std::min(tx * kTile + x, img.width - 1), sy = std::min(ty * kTile + y, img.height - 1);
                px[y * kTile + x] = ToRGB555(img.at(sx, sy));
            }
        // Background: the most frequent colour.
        std::vector<uint16_t> sorted(px.begin(), px.end());
        // Sorting puts equal colours side by side, so each run's length is that colour's count.
        std::sort(sorted.begin(), sorted.end());
        uint16_t bg = sorted[0];
        size_t best = 0, distinct = 0;
        for (size_t i = 0; i < sorted.size();) {
            size_t j = i;
            while (j < sorted.size() && sorted[j] == sorted[i]) j++;
            // The strict comparison gives a tie to the lowest colour value, which keeps the output
            // the same for the same pixels.
            if (j - i > best) best = j - i, bg = sorted[i];
            distinct++;
            i = j;
        }

        std::vector<uint8_t> raw{0x01};
        for (uint16_t c : px) colour(raw, c);
        if (force_ == Force::Raw) return raw;

        std::vector<uint8_t> out;
        if (distinct == 1 && force_ != Force::Sub && force_ != Force::Colour) {
            if (bg == 0) return {0x00};  // unspecified background is black
            out = {0x02};
            colour(out, bg);
            return out;
        }
        if (force_ == Force::Solid) return raw;
        std::vector<SubRect> rects = cover(px, bg);
        // The rectangle count is sent in one byte, and the single-foreground form has room for
        // just one colour besides the background.
        if (rects.size() > 255 || (force_ == Force::Sub && distinct > 2)) return raw;
        if (distinct <= 2 && force_ != Force::Colour) {
            out = {uint8_t(0x02 | 0x04 | 0x08)};
            colour(out, bg);
            // A one-colour tile gets here only when Sub is forced. It has no rectangles, so the
            // background stands in as the foreground and the count is 0.
            colour(out, rects.empty() ? bg : rects[0].colour);
            out.push_back(uint8_t(rects.size()));
            for (auto& r : rects) {
                // Position and size take one byte each: a 16 x 1 rectangle at 3,5 becomes 35 F0.
                out.push_back(uint8_t(r.x << 4 | r.y));
                out.push_back(uint8_t((r.w - 1) << 4 | (r.h - 1)));
            }
        } else {
            // Each rectangle costs four bytes here after a 4-byte start: 127 of them make 512
            // bytes and still beat raw, 128 make 516 and do not.
            out = {uint8_t(0x02 | 0x08 | 0x10)};
            colour(out, bg);
            out.push_back(uint8_t(rects.size()));
            for (auto& r : rects) {
                colour(out, r.colour);
                out.push_back(uint8_t(r.x << 4 | r.y));
                out.push_back(uint8_t((r.w - 1) << 4 | (r.h - 1)));
            }
        }
        // A forced form is kept even when it is larger than raw, because its purpose is to
        // exercise that form.
        if (force_ == Force::Auto && out.size() >= raw.size()) return raw;
        return out;
    }

    int wrap_;  // 0 none, 1 RLE, 2 Huffman
    Force force_;
};

// Turns the option texts into constructor arguments; an unknown word throws instead of falling
// back to a default.
std::unique_ptr<VideoEncoder> Make(const EncoderOptions& o) {
    std::string wrap = OptStr(o, "wrap", "none");
    int w = wrap == "none" ? 0 : wrap == "rle" ? 1 : wrap == "huffman" ? 2 : -1;
    if (w < 0) throw std::invalid_argument("option wrap: none, rle or huffman, not " + wrap);
    std::string t = OptStr(o, "tiles", "auto");
    Force f = t == "auto"     ? Force::Auto
              : t == "raw"    ? Force::Raw
              : t == "solid"  ? Force::Solid
              : t == "sub"    ? Force::Sub
              : t == "colour" ? Force::Colour
                              : throw std::invalid_argument("option tiles: auto, raw, solid, sub or colour, not " + t);
    return std::make_unique<YarkonEncoder>(w, f);
}

// Its constructor runs during static initialization and registers Make under the name that
// CreateEncoder is given.
const EncoderRegistrar reg("yarkon",
                           "encoding 96: 16x16 hextile-style tiles in RGB555; wrap=none|rle|huffman, "
                           "tiles=auto|raw|solid|sub|colour",
                           Make);

}  // namespace
}  // namespace bmcsim
