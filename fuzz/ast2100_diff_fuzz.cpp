// The fast AST2100 path against the plain one on arbitrary frames: same result, same frame
// bytes, same block list, else the target traps. Input bytes 0-3 choose the rectangle
// size, byte 4 the frame buffer's capacity; the rest is the update data.
// Byte 4 = 2 or 3 instead makes the rest a picture that the simulator's encoder turns into
// a well-formed stream (byte 5: bit 0 4:2:0, bit 1 VQ blocks, bits 2-3 table pair; bytes 6
// and 7 the selectors; then RGB pixels), so that every block shape the transform and the
// pixel writers tell apart is reached with real coefficients, not only broken ones.
// The fast path also decodes the data while it "arrives" in pieces (sizes from bytes 1 and
// 3), declared longer than it is when byte 3's top bit is set, and must give the same.
// Writing display words instead (into an image 32-byte aligned, or 4 bytes off when byte 1
// is odd), it must give the same result and list, and the frame's words shifted right by 8
// wherever every block fits the capacity.
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "encoders/Ast2100Encoder.h"
#include "video/RMDecoder.h"
#include "video/ast/ast2100.h"

namespace {
// The data in pieces of `chunk` bytes into a buffer whose other bytes are garbage; it stops
// after the data even if the declared length is longer.
struct PieceFeed final : PayloadFeed {
    const std::vector<unsigned char>& src;
    std::vector<unsigned char>& buf;
    size_t chunk;
    PieceFeed(const std::vector<unsigned char>& s, std::vector<unsigned char>& b, uint32_t declared, size_t c)
        : src(s), buf(b), chunk(c) {
        length = declared;
        buf.assign(declared, 0xC3);
    }
    uint32_t More(uint32_t n) override {
        if (n > length) n = length;
        while (have < n && have < src.size()) {
            size_t k = chunk < src.size() - have ? chunk : src.size() - have;
            memcpy(buf.data() + have, src.data() + have, k);
            have += uint32_t(k);
        }
        return have;
    }
};

struct Side {
    std::vector<UpdateBlock> rects = std::vector<UpdateBlock>(kMaxUpdateBlocks);
    ast2100 dec{nullptr, nullptr};
    std::vector<unsigned char> frame;
    uint64_t count = 0;
    int result = 0;

    // One frame from buffer (length bytes declared) into a frame of cap bytes of 0x5A.
    void Decode(unsigned char* buffer, uint32_t length, PayloadFeed* feed, uint16_t w, uint16_t h, size_t cap) {
        frame.assign(cap, 0x5A);
        dec.buffer = buffer;
        dec.imageData = frame.data();
        ASTDecodeInfo info{};
        info.width = w;
        info.height = h;
        info.payloadLength = length;
        info.frameCapacity = frame.size();
        info.feed = feed;
        UpdateBlocks_t blocks{0, rects.data()};
        result = dec.decode(info, blocks);
        count = blocks.count;
        if (count > kMaxUpdateBlocks) __builtin_trap();
    }
};

// Display words into an image of cap bytes that starts as 0x5A5A5A5A >> 8 everywhere.
struct WordsSide {
    std::vector<UpdateBlock> rects = std::vector<UpdateBlock>(kMaxUpdateBlocks);
    ast2100 dec{nullptr, nullptr};
    std::vector<unsigned char> store;
    unsigned char* image = nullptr;
    uint64_t count = 0;
    int result = 0;

    void Decode(unsigned char* buffer, uint32_t length, uint16_t w, uint16_t h, size_t cap, size_t misalign) {
        store.assign(cap + 64, 0);
        uintptr_t p = reinterpret_cast<uintptr_t>(store.data());
        image = store.data() + (32 - p % 32) % 32 + misalign;
        for (size_t i = 0; i + 4 <= cap; i += 4) memcpy(image + i, "\x5A\x5A\x5A\x00", 4);
        dec.buffer = buffer;
        dec.imageData = image;
        dec.displayWords = true;
        ASTDecodeInfo info{};
        info.width = w;
        info.height = h;
        info.payloadLength = length;
        info.frameCapacity = cap;
        UpdateBlocks_t blocks{0, rects.data()};
        result = dec.decode(info, blocks);
        count = blocks.count;
        if (count > kMaxUpdateBlocks) __builtin_trap();
    }
};

// The same result, frame bytes and block list, else the target traps.
void ExpectSame(const Side& a, const Side& b) {
    if (a.result != b.result || a.count != b.count || a.frame != b.frame) __builtin_trap();
    if (memcmp(a.rects.data(), b.rects.data(), a.count * sizeof(UpdateBlock)) != 0) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size - 5 > kPayloadBufferSize) return 0;
    static Side ref, fast, fed;
    static WordsSide words;
    static bool init = false;
    if (!init) {
        ref.dec.SetPath(ast2100::kReference);
        fast.dec.SetPath(ast2100::kFast);
        fed.dec.SetPath(ast2100::kFast);
        words.dec.SetPath(ast2100::kFast);
        init = true;
    }
    uint16_t w = uint16_t((data[0] | data[1] << 8) % 1025);
    uint16_t h = uint16_t((data[2] | data[3] << 8) % 769);
    std::vector<unsigned char> stream;
    const bool picture = data[4] == 2 || data[4] == 3;
    if (picture) {
        if (size < 8) return 0;
        w = uint16_t(1 + data[0] % 64);
        h = uint16_t(1 + data[2] % 64);
        bmcsim::Ast2100Options o;
        o.yuv420 = data[5] & 1;
        o.vq = data[5] & 2;
        o.pair = (data[5] >> 2) % 3 == 2 ? -1 : int((data[5] >> 2) % 3) * 2;
        o.lumaSel = data[6] % 13;
        o.chromaSel = data[7] % 13;
        bmcsim::Image img(w, h);
        const size_t n = (size - 8) / 3;
        for (size_t i = 0; i < img.px.size() && n > 0; i++) {
            const uint8_t* p = data + 8 + 3 * (i % n);
            img.px[i] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
        try {
            bmcsim::Ast2100Encoder enc(o);
            stream = enc.encode(img, nullptr);
        } catch (const std::exception&) {
            return 0;
        }
        if (stream.size() > kPayloadBufferSize) return 0;
    } else {
        stream.assign(data + 5, data + size);
    }
    const size_t rounded = size_t(w + 15) / 16 * 16 * ((h + 15) / 16 * 16) * 4;
    const size_t cap = picture || (data[4] & 1) ? rounded : (rounded * data[4]) / 256;
    // Input byte 3 also says whether the fast path may use its AVX-512 transforms.
    fast.dec.wideTransforms = !(data[3] & 0x40);
    ref.Decode(stream.data(), uint32_t(stream.size()), nullptr, w, h, cap);
    fast.Decode(stream.data(), uint32_t(stream.size()), nullptr, w, h, cap);
    ExpectSame(ref, fast);

    if (ast2100::FastPathSupported()) {
        words.Decode(stream.data(), uint32_t(stream.size()), w, h, cap, (data[1] & 1) ? 4 : 0);
        if (words.result != ref.result || words.count != ref.count) __builtin_trap();
        if (memcmp(words.rects.data(), ref.rects.data(), ref.count * sizeof(UpdateBlock)) != 0) __builtin_trap();
        // A block the capacity cuts is drawn in part by the frame's layout, not at all in words.
        if (cap >= rounded) {
            for (size_t i = 0; i + 4 <= cap; i += 4) {
                uint32_t want, got;
                memcpy(&want, ref.frame.data() + i, 4);
                memcpy(&got, words.image + i, 4);
                if (got != want >> 8) __builtin_trap();
            }
        }
    }

    if (!fed.dec.DecodesWhileReceiving()) return 0;
    static std::vector<unsigned char> arriving;
    const uint32_t declared = uint32_t(stream.size()) + ((data[3] & 0x80) ? 1 + data[1] % 200 : 0);
    if (declared > kPayloadBufferSize) return 0;
    PieceFeed feed(stream, arriving, declared, 1 + (size_t(data[1]) * 61 + data[3]) % 3000);
    fed.Decode(arriving.data(), declared, &feed, w, h, cap);
    ExpectSame(ref, fed);
    return 0;
}
