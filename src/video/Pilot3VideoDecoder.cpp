#include "Pilot3VideoDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "PixelFormat.h"
#include "TextCells.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const uint32_t kHeader = 10;
const uint32_t kPaletteBytes = 1024;

// The run-length code of the bit planes: groups that start at multiples of 4 from the start
// of the body with a 32-bit little-endian length G, then G code bytes. Every read is
// checked against the body's length.
class GroupRun {
public:
    GroupRun(const unsigned char* body, uint32_t length, uint32_t pos) : body_(body), len_(length), pos_(pos) {}

    // The next read starts a new group (each tile's stream does).
    void NewGroup() { newGroup_ = true; }

    // Expands until `want` bytes are produced or the body ends, writing at most `cap`
    // bytes at out; returns the bytes produced (a run may pass `want`, never `cap`).
    size_t Expand(unsigned char* out, size_t want, size_t cap) {
        size_t n = 0;
        auto emit = [&](unsigned char v, size_t copies) {
            if (n < cap) std::memset(out + n, v, std::min(copies, cap - n));
            n += copies;
        };
        auto literal = [&](unsigned char v) {
            if (n < cap) out[n] = v;
            n++;
        };
        while (n < want && n < cap) {
            if (newGroup_) {
                pos_ = (pos_ + 3) & ~uint32_t(3);
                if (pos_ >= len_ || len_ - pos_ < 4) return std::min(n, cap);
                group_ = pixfmt::LE32(body_ + pos_);
                pos_ += 4;
                count_ = 0;
                newGroup_ = false;
            }
            int b = Read();
            if (b < 0) break;
            if (count_ == group_) {
                literal(uint8_t(b));
                newGroup_ = true;
                continue;
            }
            if (b == 0x55) {
                int c = Read();
                if (c < 0) break;
                bool end = count_ == group_;
                if (c == 0) {
                    literal(0x55);
                } else if (c == 1) {
                    literal(0xAA);
                } else {
                    int v = Read();
                    if (v < 0) break;
                    end = end || count_ == group_;
                    emit(uint8_t(v), size_t(c) + 1);
                }
                if (end) newGroup_ = true;
            } else if (b == 0xAA) {
                int v = Read();
                if (v < 0) break;
                emit(uint8_t(v), 3);
                if (count_ == group_) newGroup_ = true;
            } else {
                literal(uint8_t(b));
            }
        }
        return std::min(n, cap);
    }

    // After a tile the next stream begins at the next multiple of 4.
    void Align() { pos_ = (pos_ + 3) & ~uint32_t(3); }

private:
    int Read() {
        if (pos_ >= len_) return -1;
        count_++;
        return body_[pos_++];
    }

    const unsigned char* body_;
    uint32_t len_;
    uint32_t pos_;
    uint32_t group_ = 0;
    uint32_t count_ = 0;
    bool newGroup_ = true;
};

// spread[v] has byte b equal to bit b of v: eight pixels' bits of one plane at once.
struct Spread {
    uint64_t t[256];
    Spread() {
        for (int v = 0; v < 256; v++) {
            t[v] = 0;
            for (int b = 0; b < 8; b++)
                if (v & (1 << b)) t[v] |= uint64_t(1) << (8 * b);
        }
    }
};
const Spread kSpread;

// 16 planes: plane p holds bit 15 - p. 32 planes: the lower half first (planes 0-15 as
// above), then bits 31 down to 16, of which 31-24 are not used. Values are stored least
// significant byte first, 2 or 4 bytes a pixel. Pixel k is bit k % 8 of byte k / 8 of each
// plane of pixels / 8 bytes; planes must hold planeBytes * planeCount + 1 bytes.
//
// Works in chunks so that each plane is read in order and the partial results stay in
// cache: reading 16 or 24 planes side by side, a frame's plane size apart, thrashes it.
void AssemblePlanes(const unsigned char* planes, size_t pixels, int planeCount, unsigned char* out) {
    const size_t planeBytes = pixels / 8, groups = (pixels + 7) / 8;
    const size_t kChunk = 512;
    // Byte slot 0 (bits 0-7) comes from planes 8-15, slot 1 from 0-7, slot 2 from 24-31.
    const int first[3] = {8, 0, 24};
    const int slots = planeCount == 32 ? 3 : 2;
    uint64_t acc[3][kChunk];
    for (size_t j0 = 0; j0 < groups; j0 += kChunk) {
        const size_t n = std::min(kChunk, groups - j0);
        for (int s = 0; s < slots; s++) {
            uint64_t* a = acc[s];
            std::memset(a, 0, n * sizeof(uint64_t));
            for (int i = 0; i < 8; i++) {
                const unsigned char* p = planes + size_t(first[s] + i) * planeBytes + j0;
                for (size_t j = 0; j < n; j++) a[j] |= kSpread.t[p[j]] << (7 - i);
            }
        }
        for (size_t j = 0; j < n; j++) {
            const size_t k0 = (j0 + j) * 8, m = std::min<size_t>(8, pixels - k0);
            const uint64_t low = acc[0][j], mid = acc[1][j], high = slots == 3 ? acc[2][j] : 0;
#if defined(__SSE2__)
            if (m == 8) {
                const __m128i pairs =
                    _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(low)), _mm_cvtsi64_si128(int64_t(mid)));
                if (slots == 2) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k0), pairs);
                } else {
                    const __m128i top = _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(high)), _mm_setzero_si128());
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k0), _mm_unpacklo_epi16(pairs, top));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k0 + 16), _mm_unpackhi_epi16(pairs, top));
                }
                continue;
            }
#endif
            for (size_t b = 0; b < m; b++) {
                const uint32_t v = uint32_t(low >> (8 * b) & 0xFF) | uint32_t(mid >> (8 * b) & 0xFF) << 8 |
                                   uint32_t(high >> (8 * b) & 0xFF) << 16;
                std::memcpy(out + (k0 + b) * (slots == 3 ? 4 : 2), &v, slots == 3 ? 4 : 2);
            }
        }
    }
}

}  // namespace

Pilot3VideoDecoder::Pilot3VideoDecoder(Decodeinfo info, unsigned char* s, unsigned char* f)
    : RMDecoder(info),
      bufferSize(kBufferSize),
      outputBuffer(static_cast<unsigned char*>(std::calloc(kBufferSize, 1))),
      palette(),
      runBuffer(static_cast<unsigned char*>(std::calloc(kBufferSize, 1))),
      planeBuffer(static_cast<unsigned char*>(std::calloc(kBufferSize, 1))),
      stream(s),
      frame(f),
      dataLength(0),
      frameBytes(0) {}

Pilot3VideoDecoder::~Pilot3VideoDecoder() {
    std::free(outputBuffer);
    std::free(runBuffer);
    std::free(planeBuffer);
}

bool Pilot3VideoDecoder::MixedCursor(CursorInfo) { return true; }

unsigned char* Pilot3VideoDecoder::GetDecodedFrame() { return frame; }

void Pilot3VideoDecoder::ConvertVierwerPixelFormat(unsigned char bitsPerPixel, unsigned char* src, unsigned char* dst,
                                                   unsigned int len) {
    switch (bitsPerPixel) {
    case 4: pixfmt::ConvertPalette4(src, dst, len, palette); break;
    case 8: pixfmt::ConvertPalette8(src, dst, len, palette); break;
    case 16: pixfmt::ConvertRGB565(src, dst, len / 2); break;
    case 32: pixfmt::Convert32(src, dst, len / 4); break;
    default: break;
    }
}

FrameTarget Pilot3VideoDecoder::Target() const {
    return FrameTarget::Screen(frame, frameCapacity, int16_t(decodeInfo.width), int16_t(decodeInfo.height));
}

bool Pilot3VideoDecoder::SetRect(unsigned char row, unsigned char column, unsigned char* tile) {
    return Target().Put(int64_t(column) * kTile, int64_t(row) * kTile, kTile, kTile, tile, kTile * 4);
}

bool Pilot3VideoDecoder::Decode(UpdateBlocks_t& blocks) {
    if (stream == nullptr || payloadLength < kHeader) return false;
    const unsigned char kind = stream[0], depth = stream[1], subMode = stream[2];
    // Only what arrived counts, whatever the header claims.
    const uint32_t total = std::min(pixfmt::BE32(stream + 6), payloadLength);
    uint32_t bodyAt = kHeader;
    if (depth == 5 || (depth == 1 && subMode == 0)) {
        if (payloadLength < kHeader + kPaletteBytes) return false;
        std::memcpy(palette, stream + kHeader, kPaletteBytes);
        bodyAt += kPaletteBytes;
    }
    dataLength = total > bodyAt ? total - bodyAt : 0;
    const int width = std::max<int>(int16_t(decodeInfo.width), 0);
    const int height = std::max<int>(int16_t(decodeInfo.height), 0);
    frameBytes = uint32_t(std::min<uint64_t>(uint64_t(width) * height * 4, UINT32_MAX));

    // Screen text reads the cell codes; any other frame ends the text screen.
    const bool textScreen = kind == 1 && depth == 1 && subMode != 0 && subMode != 2;
    if (!textScreen) corvane::ClearTextCells();
    if (kind == 1) return DecodeWholeFrame(depth, subMode, stream + bodyAt, blocks);
    DecodeTiles(depth, stream + bodyAt, blocks);
    return true;
}

bool Pilot3VideoDecoder::DecodeWholeFrame(unsigned char depth, unsigned char subMode, unsigned char* body,
                                          UpdateBlocks_t& blocks) {
    if (outputBuffer == nullptr || runBuffer == nullptr || planeBuffer == nullptr) return false;
    // A frame whose pixels do not fit the work buffers is not drawn.
    if (frameBytes > bufferSize) return false;
    const int width = int16_t(decodeInfo.width), height = int16_t(decodeInfo.height);
    const size_t pixels = frameBytes / 4;

    if (subMode == 0 && (depth == 2 || depth == 4)) {
        const int planes = depth == 2 ? 16 : 32;
        const size_t planeArea = pixels / 8 * planes;
        // Only the areas this frame uses are cleared: the planes and their one byte of slack.
        std::memset(runBuffer, 0, std::min<size_t>(planeArea + 1, bufferSize));
        GroupRun run(body, dataLength, 0);
        run.Expand(runBuffer, planeArea, planeArea);
        AssemblePlanes(runBuffer, pixels, planes, planeBuffer);
        ConvertVierwerPixelFormat(uint8_t(planes), planeBuffer, outputBuffer, uint32_t(pixels * depth));
    } else if (subMode == 0) {
        const unsigned char bpp = uint8_t(8 * depth);
        if (bpp != 8 && bpp != 16 && bpp != 32) return true;  // nothing to convert
        const uint32_t perPixel = bpp / 8;
        const uint32_t len = std::min<uint32_t>(dataLength / perPixel, bufferSize / 4) * perPixel;
        ConvertVierwerPixelFormat(bpp, body, outputBuffer, len);
    } else if (subMode == 2) {
        ConvertVierwerPixelFormat(4, body, outputBuffer, std::min<uint32_t>(dataLength, bufferSize / 8));
    } else if (depth == 1) {
        std::memset(planeBuffer, 0, pixels * 4);
        DrawText(body, width, height);
        ConvertVierwerPixelFormat(32, planeBuffer, outputBuffer, uint32_t(pixels * 4));
    } else {
        return true;  // a text screen needs one byte per character
    }

    const size_t bytes = std::min<size_t>(frameBytes, frame ? frameCapacity : 0);
    if (bytes) std::memcpy(frame, outputBuffer, bytes);
    blocks.count = 1;
    if (blocks.rects) blocks.rects[0] = UpdateBlock{-1, -1, 16, 16};
    return true;
}

void Pilot3VideoDecoder::DrawText(unsigned char* body, int width, int height) {
    if (dataLength <= kFontBytes) {
        corvane::PublishTextCells(body, 0, width, height);
        return;
    }
    const uint32_t cells = (dataLength - kFontBytes) / 2;
    corvane::PublishTextCells(body, cells, width, height);
    const unsigned char* font = body + size_t(cells) * 2;
    const size_t stride = size_t(width) * 4;
    for (uint32_t k = 0; k < cells; k++) {
        const int column = int(k % 80), row = int(k / 80);
        if (row * 16 >= height) break;
        const int x0 = column * 8, y0 = row * 16;
        if (x0 >= width) continue;
        const unsigned char* glyph = font + 32 * size_t(body[2 * k]);
        for (int r = 0; r < 16 && y0 + r < height; r++)
            for (int bit = 7; bit >= 0; bit--) {
                if (!(glyph[r] & (1 << bit))) continue;
                const int x = x0 + 7 - bit;
                if (x >= width) continue;
                unsigned char* p = planeBuffer + size_t(y0 + r) * stride + size_t(x) * 4;
                p[0] = 0xFF, p[1] = 0xFF, p[2] = 0xFF, p[3] = 0x00;
            }
    }
}

void Pilot3VideoDecoder::DecodeTiles(unsigned char depth, unsigned char* body, UpdateBlocks_t& blocks) {
    if (dataLength < 2) return;
    uint32_t tiles = pixfmt::LE16(body);
    if (tiles == 0) return;
    // Descriptors that did not arrive are not read.
    tiles = std::min(tiles, (dataLength - 2) / 4);
    const uint32_t dataAt = 4 + 4 * tiles;
    const bool planes = depth == 2 || depth == 4;
    if (!planes && depth != 1) return;  // no tile form for this depth

    unsigned char runTile[kTileBytes + 1], planeTile[kTileBytes], converted[kTileBytes];
    GroupRun run(body, dataLength, dataAt);
    uint32_t count = 0;
    for (uint32_t i = 0; i < tiles && count < kMaxUpdateBlocks; i++) {
        const unsigned char* d = body + 2 + 4 * i;
        const unsigned char row = d[0], column = d[1], w = d[2], h = d[3];
        // Every tile of this format is 32 x 32; a descriptor saying otherwise ends the list,
        // since the tiles after it could not be found.
        if (w != kTile || h != kTile) break;
        const size_t pixels = size_t(kTile) * kTile;
        if (planes) {
            const int planeCount = depth == 2 ? 16 : 32;
            const size_t want = pixels * planeCount / 8;
            std::memset(runTile, 0, sizeof runTile);
            run.NewGroup();
            if (run.Expand(runTile, want, want) < want) break;  // the stream ended inside the tile
            run.Align();
            AssemblePlanes(runTile, pixels, planeCount, planeTile);
            ConvertVierwerPixelFormat(uint8_t(planeCount), planeTile, converted, uint32_t(want));
        } else {
            const size_t at = dataAt + size_t(i) * pixels;
            if (at > dataLength || dataLength - at < pixels) break;
            ConvertVierwerPixelFormat(8, body + at, converted, uint32_t(pixels));
        }
        // A tile outside the screen changes nothing and is not reported.
        if (!SetRect(row, column, converted)) continue;
        if (blocks.rects) blocks.rects[count] = UpdateBlock{int16_t(column), int16_t(row), int16_t(w), int16_t(h)};
        blocks.count = ++count;
    }
}
