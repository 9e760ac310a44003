#include "Encodings.h"

#include <cstring>

#include "HermonVideoDecoder.h"
#include "Pilot3VideoDecoder.h"
#include "YarkonVideoDecoder.h"
#include "ast/AstVideoDecoder.h"

namespace {

// Other modes give 0, which BlockAfter turns into keeping the current side.
uint32_t Ast2100Block(uint32_t mode) { return mode == 422 ? 16 : mode == 444 ? 8 : 0; }

// Gives each decoder class a plain function the table can point to.
template <class D>
RMDecoder* Make(Decodeinfo info, unsigned char* stream, unsigned char* frame) {
    return new D(info, stream, frame);
}

// AST2100 blocks are 8 pixels in 4:4:4 and 16 in 4:2:0; the stream's first frame says which.
// The engine of encoding 88 keeps 16-pixel rows of blocks; Hermon caps its rows at 1280.
// Hermon and Yarkon refuse a 1x1 screen.
// number, name, factory, block, row rounding, row cap, pixel order, block by mode,
// accepts 1x1, simulator encoder, fuzz target
const EncodingInfo kEncodings[] = {
    {87, "ast2100", Make<Ast2100VideoDecoder>, 8, 0, 0, PixelOrder::kXBGR, Ast2100Block, true, "ast2100",
     "ast2100_fuzz"},
    {88, "astjpeg", Make<AstJpegVideoDecoder>, 16, 16, 0, PixelOrder::kBGRX, nullptr, true, "astjpeg", "ast_jpeg_fuzz"},
    {89, "hermon", Make<HermonVideoDecoder>, 16, 1, 1280, PixelOrder::kXBGR, nullptr, false, "hermon", "hermon_fuzz"},
    {96, "yarkon", Make<YarkonVideoDecoder>, 16, 1, 0, PixelOrder::kXBGR, nullptr, false, "yarkon", "yarkon_fuzz"},
    {97, "pilot3", Make<Pilot3VideoDecoder>, 16, 1, 0, PixelOrder::kXBGR, nullptr, true, "pilot3", "pilot3_fuzz"},
};

// Rows registered before main and never changed after.
std::vector<EncodingInfo>& Registered() {
    static std::vector<EncodingInfo> rows;
    return rows;
}

}  // namespace

EncodingRegistrar::EncodingRegistrar(const EncodingInfo& row) { Registered().push_back(row); }

std::vector<const EncodingInfo*> AllEncodings() {
    std::vector<const EncodingInfo*> all;
    for (const EncodingInfo& e : kEncodings) all.push_back(&e);
    for (const EncodingInfo& e : Registered()) all.push_back(&e);
    return all;
}

uint64_t EncodingInfo::RowStride(int64_t width, uint32_t blocks) const {
    if (width <= 0) return 0;
    uint64_t w = uint64_t(width);
    // With rowRound 0 the block side decides: width 1366 becomes 1376 for 16-pixel blocks and 1368
    // for 8. A side of 0 falls back to the row's blockSize, which also avoids dividing by zero.
    uint64_t round = rowRound == 0 ? (blocks != 0 ? blocks : blockSize) : rowRound;
    w = (w + round - 1) / round * round;
    // Applied after rounding, so hermon at 1366 gives 1280.
    if (rowCap != 0 && w > rowCap) w = rowCap;
    return w;
}

uint32_t EncodingInfo::BlockAfter(uint32_t mode, uint32_t current) const {
    uint32_t b = modeBlock != nullptr ? modeBlock(mode) : 0;
    return b != 0 ? b : current;
}

const EncodingInfo* FindEncoding(uint32_t number) {
    for (const EncodingInfo& e : kEncodings)
        if (e.number == number) return &e;
    for (const EncodingInfo& e : Registered())
        if (e.number == number) return &e;
    return nullptr;
}

const EncodingInfo* FindEncoding(const char* name) {
    if (name == nullptr) return nullptr;
    for (const EncodingInfo& e : kEncodings)
        if (std::strcmp(e.name, name) == 0) return &e;
    for (const EncodingInfo& e : Registered())
        if (std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

const EncodingInfo* EncodingsBegin() { return kEncodings; }
// One past the last row, so a new row is included without a count to update.
const EncodingInfo* EncodingsEnd() { return kEncodings + sizeof kEncodings / sizeof kEncodings[0]; }
