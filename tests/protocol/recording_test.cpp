// Session recording file: what the dispatcher and the socket's tap write for a live
// session, and what the playback source makes of such a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "MemSocket.h"
#include "devices/RMDesktop.h"
#include "encoders/VideoEncoder.h"
#include "base/ErrMsg.h"
#include "protocol/NtwStream.h"
#include "protocol/RFBProtocol.h"
#include "devices/RFBScreen.h"

namespace {

const int kW = 128, kH = 96;
const size_t kFrameBytes = size_t(kW) * kH * 4;
const size_t kCursorBytes = 64 * 1024;

void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

// A framebuffer update as the BMC sends it: the whole screen in one rectangle.
std::vector<uint8_t> Update(uint32_t encoding, const std::vector<uint8_t>& payload, uint8_t pad = 0) {
    std::vector<uint8_t> m{0, pad};
    Put16(m, 1);
    Put16(m, 0);
    Put16(m, 0);
    Put16(m, kW);
    Put16(m, kH);
    Put32(m, encoding);
    Put32(m, 0);
    Put32(m, uint32_t(payload.size()));
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

bmcsim::Image Scene(int t) {
    bmcsim::Image img(kW, kH);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            uint32_t r = uint32_t(x * 2 + t * 40) & 0xFF, g = uint32_t(y * 2) & 0xFF;
            uint32_t b = ((x / 16 + y / 16 + t) & 1) ? 0xE0 : 0x20;
            img.at(x, y) = (r << 16) | (g << 8) | b;
        }
    // A moving square so that later updates differ in part only.
    for (int y = 20; y < 44; y++)
        for (int x = 8 + t * 16; x < 32 + t * 16 && x < kW; x++) img.at(x, y) = 0xFFFFFF;
    return img;
}

std::vector<uint8_t> ReadAll(FILE* f) {
    std::vector<uint8_t> out;
    std::rewind(f);
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(uint8_t(c));
    return out;
}

FILE* FileWith(const std::vector<uint8_t>& bytes) {
    FILE* f = std::tmpfile();
    if (f == nullptr) return nullptr;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
    std::rewind(f);
    return f;
}

// A session's protocol object with its desktop on an in-memory socket.
struct Session {
    MemSocket* sock = new MemSocket();
    RFBProtocol proto;
    std::unique_ptr<RMDesktop> desktop;
    std::vector<unsigned char> frame = std::vector<unsigned char>(kFrameBytes, 0);
    std::vector<unsigned char> cursor = std::vector<unsigned char>(kCursorBytes, 0);

    Session() {
        proto.stream = new NtwStream(sock);
        desktop.reset(new RMDesktop(&proto));
        static_cast<RFBScreen*>(desktop->screen)
            ->ScreenSetFrameBuffSized(frame.data(), frame.size(), cursor.data(), cursor.size());
    }
    // One message of the given source, as runImage would read it.
    int Next(FILE* playbackFrom = nullptr) {
        proto.streamSource = playbackFrom ? 1 : 0;
        proto.sourceFile = playbackFrom;
        return proto.ProtocolHandler();
    }
    ~Session() {
        desktop.reset();  // before the protocol object the devices are registered with
    }
};

struct Recorded {
    std::vector<uint8_t> expectedFile;               // the update messages, in order
    std::vector<std::vector<unsigned char>> frames;  // frame buffer after each update
    std::vector<uint8_t> file;                       // what the capture file holds
};

// Runs a live session of a few updates with keep-alives between them, recording all of it.
Recorded RecordLive(bmcsim::VideoEncoder& enc, size_t maxChunk) {
    Recorded out;
    Session live;
    live.sock->maxChunk = maxChunk;
    FILE* cap = std::tmpfile();
    EXPECT_NE(cap, nullptr);
    live.proto.recordFlags = 1;
    CaptureFile capture(fileno(cap));
    live.proto.captureFile = &capture;

    bmcsim::Image prev;
    for (int t = 0; t < 4; t++) {
        bmcsim::Image img = Scene(t);
        std::vector<uint8_t> payload = enc.encode(img, t == 0 ? nullptr : &prev);
        prev = img;
        if (payload.empty()) continue;
        std::vector<uint8_t> m = Update(enc.encoding(), payload, uint8_t(t * 3));
        live.sock->feed(m);
        live.sock->feed(std::vector<uint8_t>{22, 1});  // keep-alive: never recorded
        EXPECT_EQ(live.Next(), 0);
        live.desktop->screen->ScreenGetInfo();
        EXPECT_EQ(live.Next(), 22);
        out.expectedFile.insert(out.expectedFile.end(), m.begin(), m.end());
        out.frames.push_back(live.frame);
    }
    std::fflush(cap);
    out.file = ReadAll(cap);
    std::fclose(cap);
    return out;
}

std::vector<std::string> EncoderNames() {
    std::vector<std::string> names;
    for (auto& e : bmcsim::EncoderList()) names.push_back(e.first);
    return names;
}

class RecordingByEncoder : public ::testing::TestWithParam<std::string> {
protected:
    std::unique_ptr<bmcsim::VideoEncoder> enc = bmcsim::CreateEncoder(GetParam(), {});
};

TEST_P(RecordingByEncoder, LiveUpdatesAreRecordedExactlyAndReplayPixelIdentical) {
    ASSERT_NE(enc, nullptr);
    for (size_t chunk : {size_t(1) << 30, size_t(7)}) {
        SCOPED_TRACE(testing::Message() << "read chunk " << chunk);
        Recorded rec = RecordLive(*enc, chunk);
        ASSERT_GE(rec.frames.size(), 2u);
        ASSERT_FALSE(rec.frames.front() == rec.frames.back()) << "the scene did not change";
        EXPECT_EQ(rec.file, rec.expectedFile);

        FILE* f = FileWith(rec.file);
        ASSERT_NE(f, nullptr);
        Session replay;
        // The first record answers a full request: it must draw every pixel by itself.
        // (Byte 0 of a pixel carries no colour; decoders may leave it alone.)
        for (size_t i = 0; i < replay.frame.size(); i++) replay.frame[i] = i % 4 ? 0x5A : 0;
        for (size_t i = 0; i < rec.frames.size(); i++) {
            SCOPED_TRACE(testing::Message() << "record " << i);
            ASSERT_EQ(replay.Next(f), 0);
            replay.desktop->screen->ScreenGetInfo();
            EXPECT_TRUE(replay.frame == rec.frames[i]);
        }
        try {
            replay.Next(f);
            ADD_FAILURE() << "the end of the recording was not reported";
        } catch (const ErrMsg& e) {
            EXPECT_EQ(e.code, -4);
            EXPECT_STREQ(e.text, "Read: File closed\n");
        }
        // Rewound, the first record plays again over the last frame.
        std::rewind(f);
        ASSERT_EQ(replay.Next(f), 0);
        replay.desktop->screen->ScreenGetInfo();
        EXPECT_TRUE(replay.frame == rec.frames.front());
        EXPECT_TRUE(replay.sock->written.empty());
        std::fclose(f);
    }
}

// Encoders register themselves; a build without any still runs the framing tests below.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RecordingByEncoder);
INSTANTIATE_TEST_SUITE_P(AllEncoders, RecordingByEncoder, ::testing::ValuesIn(EncoderNames()),
                         [](const testing::TestParamInfo<std::string>& i) {
                             std::string n;
                             for (char c : i.param) n += isalnum((unsigned char)c) ? c : '_';
                             return n;
                         });

// Header-only updates (payload length 0) need no decoder: the framing alone is under test.
std::vector<uint8_t> EmptyUpdate(uint16_t w, uint16_t h, uint32_t encoding) {
    std::vector<uint8_t> m{0, 0};
    Put16(m, 1);
    Put16(m, 0);
    Put16(m, 0);
    Put16(m, w);
    Put16(m, h);
    Put32(m, encoding);
    Put32(m, 0);
    Put32(m, 0);
    return m;
}

TEST(RecordingFile, OnlyFramebufferUpdatesAreRecorded) {
    Session live;
    FILE* cap = std::tmpfile();
    ASSERT_NE(cap, nullptr);
    std::vector<uint8_t> a = EmptyUpdate(800, 600, 87), b = EmptyUpdate(1024, 768, 89);
    live.sock->feed(a);
    live.sock->feed(std::vector<uint8_t>{22, 0});
    live.sock->feed(std::vector<uint8_t>{55, 1, 2, 3});
    live.sock->feed(b);

    live.proto.recordFlags = 1;
    CaptureFile capture(fileno(cap));
    live.proto.captureFile = &capture;
    EXPECT_EQ(live.Next(), -1);  // nothing to decode
    EXPECT_EQ(live.Next(), 22);
    EXPECT_EQ(live.Next(), 55);
    live.proto.recordFlags = 0;  // stopped: the next update stays out of the file
    EXPECT_EQ(live.Next(), -1);
    EXPECT_EQ(live.sock->pending(), 0u);
    EXPECT_EQ(ReadAll(cap), a);
    std::fclose(cap);
}

TEST(RecordingFile, AFailedReadLeavesTheTapOffAndTheFileWhole) {
    Session live;
    FILE* cap = std::tmpfile();
    ASSERT_NE(cap, nullptr);
    std::vector<uint8_t> a = EmptyUpdate(800, 600, 87);
    live.sock->feed(a);
    live.sock->feed(a.data(), 10);  // the connection ends inside the second update
    live.proto.recordFlags = 1;
    CaptureFile capture(fileno(cap));
    live.proto.captureFile = &capture;
    EXPECT_EQ(live.Next(), -1);
    EXPECT_THROW(live.Next(), ErrMsg);
    EXPECT_EQ(live.sock->recording, 0);
    EXPECT_EQ(live.sock->captureFile, nullptr);
    EXPECT_EQ(ReadAll(cap), a) << "an update cut short never reaches the file";
    std::fclose(cap);
}

TEST(RecordingFile, ShortWritesAreReportedAndTheSessionGoesOn) {
    FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    std::setvbuf(full, nullptr, _IONBF, 0);  // every write reaches the device and fails

    Session live;
    std::vector<uint8_t> a = EmptyUpdate(800, 600, 87), b = EmptyUpdate(640, 480, 87);
    live.sock->feed(a);
    live.sock->feed(b);
    live.proto.recordFlags = 1;
    CaptureFile capture(fileno(full));
    live.proto.captureFile = &capture;
    testing::internal::CaptureStdout();
    EXPECT_EQ(live.Next(), -1);
    EXPECT_EQ(live.Next(), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("fwrite Error"), std::string::npos);
    EXPECT_EQ(live.desktop->screen->ScreenGetInfo().width, 640);
    EXPECT_EQ(live.sock->pending(), 0u);
    std::fclose(full);
}

TEST(RecordingFile, PlaybackOfACutFileReportsWhereItEnds) {
    std::vector<uint8_t> rec = EmptyUpdate(800, 600, 87);
    std::vector<uint8_t> withPayload = EmptyUpdate(800, 600, 12345);
    withPayload[23] = 8;  // payload length 8, unknown encoding: read and dropped
    withPayload.insert(withPayload.end(), 8, 0xAB);
    std::vector<uint8_t> two = rec;
    two.insert(two.end(), withPayload.begin(), withPayload.end());

    struct Case {
        const char* what;
        size_t keep;  // bytes of `two` left in the file
        int records;  // records played before the error
        int code;
    };
    const Case cases[] = {
        {"empty file", 0, 0, -4},
        {"inside the skipped header bytes", 2, 0, -5},
        {"between two header fields", 4, 0, -4},
        {"inside a header field", 9, 0, -5},
        {"after a whole record", 24, 1, -4},
        {"between length and payload", 48, 1, -4},
        {"inside the payload", 51, 1, -5},
        {"after the last record", 56, 2, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FILE* f = FileWith(std::vector<uint8_t>(two.begin(), two.begin() + long(c.keep)));
        ASSERT_NE(f, nullptr);
        Session replay;
        int played = 0;
        try {
            for (;;) {
                int r = replay.Next(f);
                EXPECT_TRUE(r == 0 || r == -1);
                played++;
            }
        } catch (const ErrMsg& e) {
            EXPECT_EQ(e.code, c.code);
            EXPECT_STREQ(e.text, c.code == -4 ? "Read: File closed\n" : "Read: File maybe curropted\n");
        }
        EXPECT_EQ(played, c.records);
        std::fclose(f);
    }
}

}  // namespace
