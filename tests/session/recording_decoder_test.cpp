/*
 * Builds small recordings in memory, damages some of them, and checks what the decoder reports:
 * result, record counts, offset and reason of the first bad record, and the last picture. Frames
 * makes valid records, Header makes one with a chosen encoding and length field, and Cat joins the
 * pieces into a file image. The table test covers the outcomes; the later tests compare pictures,
 * stop the decode from the sink, and run the same bytes through a real file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "encoders/UpdateMessage.h"
#include "encoders/VideoEncoder.h"
#include "session/RecordingDecoder.h"
#include "video/RMDecoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using corvane::RecordingReport;

constexpr int kW = 48, kH = 32;

// Three animated frames of one encoder as a recording: one type byte 0 and the update each.
Bytes Frames(const char* encoder, int n, uint32_t tint = 0) {
    auto enc = bmcsim::CreateEncoder(encoder, {});
    Bytes all;
    bmcsim::Image prev;
    for (int i = 0; i < n; i++) {
        bmcsim::Image img(kW, kH, 0x204060u + 0x010203u * uint32_t(i) + tint);
        for (int x = 0; x < kW; x++) img.at(x, (i * 5) % kH) = 0xFFFFFFu;
        // The first frame is encoded without a predecessor, so a recording can start with it; each
        // later one is given the image before it.
        Bytes m = bmcsim::UpdateMessage(kW, kH, enc->encoding(), enc->encode(img, i == 0 ? nullptr : &prev));
        all.insert(all.end(), m.begin(), m.end());
        prev = img;
    }
    return all;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// An update without payload whose length field claims `length` bytes. The field is bytes 20 to 23,
// most significant first, so 6291457 becomes 00 60 00 01. The caller appends the payload, or
// passes 0 for a record that is complete as it stands.
Bytes Header(uint32_t encoding, int32_t length) {
    Bytes m = bmcsim::UpdateMessage(kW, kH, encoding, {});
    m[20] = uint8_t(uint32_t(length) >> 24);
    m[21] = uint8_t(uint32_t(length) >> 16);
    m[22] = uint8_t(uint32_t(length) >> 8);
    m[23] = uint8_t(length);
    return m;
}

const size_t kFrameBytes = size_t(64) * 64 * 4;

TEST(RecordingDecoder, EveryReadableRecordIsDecoded) {
    const Bytes good = Frames("yarkon", 3);
    // The length is one byte over the limit and all of those bytes follow, so only the size is
    // wrong and the decoder can step over the record to the one behind it.
    const Bytes over = Cat({Header(96, int32_t(kPayloadBufferSize) + 1), Bytes(kPayloadBufferSize + 1, 0)});
    struct Case {
        const char* name;
        Bytes file;
        RecordingReport::Result result;
        // A whole record that cannot be decoded counts in records only, which gives 5 and 4 for
        // the oversized update. A record cut short counts in neither.
        int records, decoded;
        long long badOffset;  // -1: none
        const char* reason;
    } cases[] = {
        {"whole recording", good, RecordingReport::kComplete, 3, 3, -1, ""},
        {"cut inside the last payload", Bytes(good.begin(), good.end() - 5), RecordingReport::kTruncated, 2, 2,
         long(Frames("yarkon", 2).size()), "payload cut short"},
        {"cut inside a header", Cat({good, Bytes{0, 0, 1}}), RecordingReport::kTruncated, 3, 3, long(good.size()),
         "header cut short: 3 of 24"},
        {"another message type after the records", Cat({good, Bytes{4, 1, 2}}), RecordingReport::kTruncated, 3, 3,
         long(good.size()), "message type 4"},
        {"update over the payload buffer, then more", Cat({good, over, Frames("yarkon", 1, 0x30)}),
         RecordingReport::kDamaged, 5, 4, long(good.size()), "exceeds the 6291456-byte payload buffer"},
        {"unknown encoding first", Cat({Header(12345, 0), good}), RecordingReport::kDamaged, 4, 3, 0,
         "encoding 12345 has no decoder"},
        {"not a recording", Bytes{'h', 'e', 'l', 'l', 'o'}, RecordingReport::kUnreadable, 0, 0, 0, "message type 104"},
        {"empty", Bytes{}, RecordingReport::kUnreadable, 0, 0, 0, "holds no record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int frames = 0, drawn = 0;
        std::vector<unsigned char> last;
        RecordingReport r = corvane::DecodeRecording(
            c.file.data(), c.file.size(), kFrameBytes,
            [&](const corvane::RecordingFrame& f) {
                // Indexes run from 0 without gaps. A whole record that could not be decoded still
                // reaches the sink, with decoded false, so frames is checked against records and
                // drawn against decoded.
                EXPECT_EQ(f.index, frames);
                frames++;
                drawn += f.decoded ? 1 : 0;
                return true;
            },
            &last);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.records, c.records);
        EXPECT_EQ(r.decoded, c.decoded);
        EXPECT_EQ(frames, c.records);
        EXPECT_EQ(drawn, c.decoded);
        EXPECT_EQ(r.hasBad, c.badOffset != -1);
        if (c.badOffset >= 0) {
            EXPECT_EQ(r.badOffset, uint64_t(c.badOffset));
        }
        EXPECT_NE(r.badReason.find(c.reason), std::string::npos) << r.badReason;
        EXPECT_LE(last.size(), kFrameBytes) << "as big as the screens need, never more than allowed";
        // Truncated and damaged recordings share status 3.
        EXPECT_EQ(corvane::RecordingExitStatus(r), c.result == RecordingReport::kComplete     ? 0
                                                   : c.result == RecordingReport::kUnreadable ? 1
                                                                                              : 3);
    }
}

// Frames decoded before the damage are exactly those of the intact recording.
TEST(RecordingDecoder, FramesBeforeTheDamageAreKept) {
    const Bytes good = Frames("yarkon", 3);
    std::vector<unsigned char> whole, cut;
    std::vector<unsigned char> second;
    corvane::DecodeRecording(good.data(), good.size(), kFrameBytes, [&](const corvane::RecordingFrame& f) {
        // Copied inside the sink, since the comparison comes after this decode has returned.
        if (f.index == 1) second.assign(f.pixels, f.pixels + f.bytes);
        return true;
    });
    Bytes damaged(good.begin(), good.end() - 5);
    // With five bytes missing the third record is incomplete, so the last picture must be that of
    // index 1. No sink is given; the picture comes back through the output vector alone.
    RecordingReport r = corvane::DecodeRecording(damaged.data(), damaged.size(), kFrameBytes, {}, &cut);
    ASSERT_EQ(r.records, 2);
    EXPECT_TRUE(cut == second);
    EXPECT_EQ(r.layout.width, kW);
    // The stride counts pixels, not bytes.
    EXPECT_EQ(r.layout.rowStride, size_t(kW));
    EXPECT_NE(std::count(cut.begin(), cut.end(), 0), long(cut.size())) << "the frame is black";
}

TEST(RecordingDecoder, SinkStopsTheDecode) {
    const Bytes good = Frames("yarkon", 3);
    // The sink returns true for record 0 and false for record 1, and the record that stopped the
    // decode is still counted. The bytes are intact, yet the result is not kComplete, as the third
    // record is left unread.
    RecordingReport r = corvane::DecodeRecording(good.data(), good.size(), kFrameBytes,
                                                 [](const corvane::RecordingFrame& f) { return f.index < 1; });
    EXPECT_EQ(r.records, 2);
    EXPECT_EQ(r.result, RecordingReport::kTruncated);
}

// Read from a file, record by record, a recording gives what it gives from memory.
TEST(RecordingDecoder, FileReadsLikeMemory) {
    const Bytes good = Frames("yarkon", 3);
    const Bytes over = Cat({Header(96, int32_t(kPayloadBufferSize) + 1), Bytes(kPayloadBufferSize + 1, 0)});
    for (const Bytes& file :
         {good, Cat({good, over, Frames("yarkon", 1, 0x30)}), Bytes(good.begin(), good.end() - 7)}) {
        // mkstemp writes the chosen name over the XXXXXX, so each input needs a fresh array.
        char path[] = "/tmp/recording-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, file.data(), file.size()), ssize_t(file.size()));
        close(fd);
        std::vector<unsigned char> fromFile, fromMemory;
        std::vector<bool> badFile;
        RecordingReport a = corvane::DecodeRecordingFile(
            path, kFrameBytes,
            [&](const corvane::RecordingFrame& f) {
                badFile.push_back(f.bad);
                return true;
            },
            &fromFile);
        RecordingReport b = corvane::DecodeRecording(file.data(), file.size(), kFrameBytes, {}, &fromMemory);
        unlink(path);
        EXPECT_EQ(a.result, b.result);
        EXPECT_EQ(a.records, b.records);
        EXPECT_EQ(a.decoded, b.decoded);
        EXPECT_EQ(a.badReason, b.badReason);
        EXPECT_TRUE(fromFile == fromMemory);
        // The frame of the first bad record says so.
        if (b.hasBad && b.result == RecordingReport::kDamaged) {
            // Only the middle input ends as kDamaged, and just its oversized record is flagged,
            // not the good one after it.
            EXPECT_EQ(std::count(badFile.begin(), badFile.end(), true), 1);
        }
    }
}

TEST(RecordingDecoder, UnreadableFileSaysWhy) {
    RecordingReport r = corvane::DecodeRecordingFile("/nonexistent/recording", kFrameBytes, {});
    EXPECT_EQ(r.result, RecordingReport::kUnreadable);
    EXPECT_NE(r.badReason.find("cannot open"), std::string::npos);
}

}  // namespace
