/*
 * Checks the encoding table against three outside sources: a CSV of frame layouts, the simulator's
 * encoders and the fuzz target sources. Lookups by number and by name must lead back to the same
 * row. Some tests walk AllEncodings and others the range from EncodingsBegin to EncodingsEnd. The
 * data files are found through CORVANE_TEST_DATA.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "encoders/VideoEncoder.h"
#include "video/Encodings.h"
#include "video/RMDecoder.h"

namespace {

struct LayoutCase {
    uint32_t encoding;
    int width;
    uint32_t block;
    uint64_t stride;
    std::string order;
};

// The cases the Java mirror of this table is checked against too.
std::vector<LayoutCase> ReadCases() {
    // A file that does not open fails here, and the empty result then fails the size check of the
    // caller as well.
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/frame_layouts.csv");
    EXPECT_TRUE(in.good());
    std::vector<LayoutCase> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // With commas turned into spaces the stream operator splits the fields, which works as
        // long as no field contains a space.
        for (char& c : line)
            if (c == ',') c = ' ';
        std::istringstream f(line);
        LayoutCase c;
        f >> c.encoding >> c.width >> c.block >> c.stride >> c.order;
        EXPECT_FALSE(f.fail()) << line;
        out.push_back(c);
    }
    return out;
}

TEST(Encodings, FrameLayoutsOfTheSharedCases) {
    std::vector<LayoutCase> cases = ReadCases();
    // Stops an almost empty file from passing the loop below without testing much.
    ASSERT_GE(cases.size(), 5u);
    std::set<uint32_t> covered;
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.encoding) + " width " + std::to_string(c.width));
        const EncodingInfo* e = FindEncoding(c.encoding);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->RowStride(c.width, c.block), c.stride);
        EXPECT_EQ(e->order == PixelOrder::kBGRX ? "BGRX" : "XBGR", c.order);
        covered.insert(c.encoding);
    }
    // A row added to the table without a line in the CSV fails here.
    for (const EncodingInfo* e = EncodingsBegin(); e != EncodingsEnd(); e++)
        EXPECT_TRUE(covered.count(e->number)) << "no layout case for encoding " << e->number;
}

// Every row names an encoder of the simulator with the same number and builds a decoder.
TEST(Encodings, RowsMatchTheSimulatorAndBuildDecoders) {
    std::vector<unsigned char> stream(16), frame(64);
    for (const EncodingInfo* e : AllEncodings()) {
        SCOPED_TRACE(e->name);
        EXPECT_EQ(FindEncoding(e->number), e);
        EXPECT_EQ(FindEncoding(e->name), e);
        ASSERT_NE(e->encoder, nullptr);
        auto enc = bmcsim::CreateEncoder(e->encoder, {});
        ASSERT_NE(enc, nullptr);
        EXPECT_EQ(enc->encoding(), e->number);
        // The decoder is destroyed at the end of each round, before the buffers it was given.
        std::unique_ptr<RMDecoder> d(e->create(Decodeinfo{0, 0, 4, 4, e->number, 0, 0}, stream.data(), frame.data()));
        EXPECT_NE(d, nullptr);
    }
    // The cast selects the lookup by number.
    EXPECT_EQ(FindEncoding(uint32_t(0)), nullptr);
    EXPECT_EQ(FindEncoding("raw-test"), nullptr);
}

// Every row of the library's table names its fuzz target, whose source is fuzz/NAME.cpp.
TEST(Encodings, RowsNameTheirFuzzTargets) {
    for (const EncodingInfo* e = EncodingsBegin(); e != EncodingsEnd(); e++) {
        ASSERT_NE(e->fuzzTarget, nullptr) << e->name;
        std::ifstream source(std::string(CORVANE_TEST_DATA) + "/../../fuzz/" + e->fuzzTarget + ".cpp");
        EXPECT_TRUE(source.good()) << e->name << ": no fuzz/" << e->fuzzTarget << ".cpp";
    }
}

// Only encoding 87 is shown to change its block with the sub-sampling: 422 gives 16 and 444 gives
// 8, whatever the block was before. Encoding 89 keeps its 16.
TEST(Encodings, Ast2100BlockFollowsSubsampling) {
    const EncodingInfo* e = FindEncoding(87);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->BlockAfter(422, 8), 16u);
    EXPECT_EQ(e->BlockAfter(444, 16), 8u);
    EXPECT_EQ(e->BlockAfter(0, 16), 16u) << "a frame that names no sub-sampling keeps the block";
    EXPECT_EQ(FindEncoding(89)->BlockAfter(422, 16), 16u);
}

}  // namespace
