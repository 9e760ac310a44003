// Simulator encoders through the screen: each payload, wrapped by the update message the
// simulator sends, is read by the screen from the stream and decoded into the frame.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "MemSocket.h"
#include "encoders/UpdateMessage.h"
#include "encoders/VideoEncoder.h"
#include "protocol/NtwStream.h"
#include "protocol/RMProtocol.h"
#include "devices/RFBScreen.h"

namespace {

// Sends simulator pictures through encoder, update message, socket and screen, and compares every
// decoded pixel with the source after the format's colour reduction. Each encoder sends a full
// frame and then an update against it, into the same frame buffer, so the second check also relies
// on what the first left there. The pictures are flat in the left half and the top eight rows and
// seeded noise elsewhere, so both simple and dense tiles are coded.
bmcsim::Image Picture(int w, int h, uint32_t variant) {
    std::mt19937 rnd(variant);
    bmcsim::Image img(w, h, 0x3060A0);
    for (int y = 8; y < h; y++)
        for (int x = w / 2; x < w; x++) img.at(x, y) = rnd() & 0xFFFFFF;
    return img;
}

struct Case {
    const char* encoder;
    bmcsim::EncoderOptions opts;
    // Bits outside the mask are expected to decode as zero: with 0xC0C0C0 the flat colour 0x3060A0
    // comes back as 0x004080.
    uint32_t mask;  // the format's colour reduction
};

TEST(ChipVideoOverTheWire, ScreenDecodesEveryEncoderPayload) {
    const Case cases[] = {
        {"hermon", {}, 0xF8F8F8},
        {"hermon", {{"depth", "222"}}, 0xC0C0C0},
        {"yarkon", {}, 0xF8F8F8},
        {"yarkon", {{"wrap", "rle"}}, 0xF8F8F8},
        {"yarkon", {{"wrap", "huffman"}}, 0xF8F8F8},
        {"pilot3", {}, 0xF8FCF8},
        {"pilot3", {{"depth", "32"}}, 0xFFFFFF},
        {"pilot3", {{"depth", "8"}}, 0xE0E0C0},
        {"pilot3", {{"depth", "4"}}, 0x80C080},
    };
    const int w = 96, h = 64;
    for (const Case& c : cases) {
        std::string what = c.encoder;
        for (auto& [k, v] : c.opts) what += " " + k + "=" + v;
        auto enc = bmcsim::CreateEncoder(c.encoder, c.opts);
        ASSERT_TRUE(enc) << what;
        MemSocket* sock = new MemSocket();
        sock->maxChunk = 1000;  // payloads arrive in pieces
        RMProtocol proto;
        proto.stream = new NtwStream(sock);
        {
            // This scope destroys the screen before the decoder handle is checked and before the
            // stream it reads from is deleted. The 0x11 fill cannot equal a colour reduced by a
            // mask with low bits clear, so skipped pixels show up.
            std::vector<unsigned char> frame(size_t(w) * h * 4, 0x11);
            RFBScreen screen(&proto);
            screen.ScreenSetFrameBuffSized(frame.data(), frame.size(), nullptr, 0);
            bmcsim::Image a = Picture(w, h, 1), b = a;
            // The changed pixel lies in the flat area of the top-left tile, and white differs from
            // 0x3060A0 under every mask above.
            b.at(1, 1) = 0xFFFFFF;
            const bmcsim::Image* prevs[] = {nullptr, &a};  // a full update, then an incremental one
            for (const bmcsim::Image* prev : prevs) {
                const bmcsim::Image& img = prev ? b : a;
                auto msg = bmcsim::UpdateMessage(w, h, enc->encoding(), enc->encode(img, prev));
                msg.push_back(0x5A);  // the next message's first byte
                sock->feed(msg);
                ASSERT_EQ(proto.stream->StreamRead8(), 0) << what;  // the dispatcher's type byte
                ASSERT_TRUE(screen.ScreenDecode()) << what;
                // The screen must take exactly its own message: a byte too many would swallow the
                // 0x5A, a byte too few would leave more than one pending.
                ASSERT_EQ(sock->pending(), 1u) << what;
                ASSERT_EQ(proto.stream->StreamRead8(), 0x5A) << what;
                ScreenInfo_t info = screen.ScreenGetInfo();
                // The signed cast makes a count that wrapped below zero fail instead of passing as
                // a huge number.
                ASSERT_GE(int32_t(info.blocks.count), 1) << what;
                if (prev && std::string(c.encoder) != "pilot3") {
                    // Only the changed tile is reported.
                    EXPECT_EQ(info.blocks.count, 1u) << what;
                    EXPECT_EQ(info.blocks.rects[0].x, 0) << what;
                    EXPECT_EQ(info.blocks.rects[0].y, 0) << what;
                }
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++) {
                        const unsigned char* q = frame.data() + (size_t(y) * w + x) * 4;
                        // Blue, green and red sit in bytes 1 to 3, and byte 0 is not compared.
                        uint32_t got = uint32_t(q[3]) << 16 | uint32_t(q[2]) << 8 | q[1];
                        ASSERT_EQ(got, img.at(x, y) & c.mask) << what << " at " << x << "," << y;
                    }
            }
        }
        // Destroying the screen must also have cleared the shared decoder handle, or the next
        // encoder would start with a stale one.
        EXPECT_EQ(RMDecoder::DecoderHandle, nullptr);
        delete proto.stream;
    }
}

}  // namespace
