#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "video/Huffman.h"
#include "video/RLE.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Blocks are handed over in exact-size heap vectors, so ASan sees a read past the end.
// Expands into an area of `room` bytes followed by guard bytes that must stay untouched.
Bytes Rle(Bytes in, unsigned room = 70000) {
    Bytes out(room + 64, 0xCC);
    unsigned n = RLE_Uncompress(in.data(), out.data(), unsigned(in.size()), room);
    for (size_t i = room; i < out.size(); i++) EXPECT_EQ(out[i], 0xCC) << "guard at " << i;
    out.resize(n);
    return out;
}

Bytes Huff(Bytes in, unsigned outsize, unsigned insize) {
    Bytes out(outsize + 64, 0xCC);
    unsigned n = Huffman_Uncompress(in.data(), out.data(), insize, outsize);
    for (size_t i = outsize; i < out.size(); i++) EXPECT_EQ(out[i], 0xCC) << "guard at " << i;
    out.resize(n);
    return out;
}
Bytes Huff(Bytes in, unsigned outsize) { return Huff(in, outsize, unsigned(in.size())); }

struct RleCase {
    const char* name;
    Bytes block;
    Bytes expanded;
    unsigned room;
};

class RleFixtures : public ::testing::TestWithParam<RleCase> {};

TEST_P(RleFixtures, Expands) {
    const RleCase& c = GetParam();
    EXPECT_EQ(Rle(c.block, c.room), c.expanded);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RleFixtures,
    ::testing::Values(RleCase{"LiteralMarker", {0x00, 0x41, 0x42, 0x00, 0x00, 0x43}, {0x41, 0x42, 0x00, 0x43}, 100},
                      RleCase{"ThreeMarkers", {0xFF, 0xFF, 0x02}, {0xFF, 0xFF, 0xFF}, 100},
                      RleCase{"ShortRun", {0x7E, 0x7E, 0x05, 0x5A}, Bytes(6, 0x5A), 100},
                      RleCase{"LongRun", {0x7E, 0x7E, 0x81, 0x00, 0x5A}, Bytes(257, 0x5A), 1000},
                      RleCase{"LongestRun", {0x7E, 0x7E, 0xFF, 0xFF, 0x01}, Bytes(32768, 0x01), 40000},
                      RleCase{"MarkerAlone", {0x7E}, {}, 100}, RleCase{"Empty", {}, {}, 100},
                      // Blocks that end inside an item keep what came before it.
                      RleCase{"EndsAfterMarker", {0x7E, 0x41, 0x7E}, {0x41}, 100},
                      RleCase{"EndsBeforeValue", {0x7E, 0x41, 0x7E, 0x05}, {0x41}, 100},
                      RleCase{"EndsInsideLongCount", {0x7E, 0x41, 0x7E, 0x81}, {0x41}, 100},
                      RleCase{"EndsBeforeLongValue", {0x7E, 0x41, 0x7E, 0x81, 0x00}, {0x41}, 100},
                      // Expansions larger than the output area stop at its end.
                      RleCase{"RunPastRoom", {0x7E, 0x41, 0x7E, 0x81, 0x00, 0x5A, 0x42}, Bytes{0x41, 0x5A, 0x5A}, 3},
                      RleCase{"LiteralPastRoom", {0x7E, 0x41, 0x42, 0x43}, {0x41, 0x42}, 2},
                      RleCase{"NoRoom", {0x7E, 0x41}, {}, 0}),
    [](const ::testing::TestParamInfo<RleCase>& i) { return std::string(i.param.name); });

TEST(Huffman, SingleLeafTreeCodesEveryByteWithoutBits) { EXPECT_EQ(Huff({0xA0, 0x80}, 3), (Bytes{0x41, 0x41, 0x41})); }

TEST(Huffman, TwoLeafTree) { EXPECT_EQ(Huff({0x40, 0x20, 0x34}, 3), (Bytes{0x01, 0x00, 0x01})); }

TEST(Huffman, InsizeZeroWritesNothing) {
    Bytes out(8, 0xCC);
    unsigned char in[2] = {0xA0, 0x80};
    EXPECT_EQ(Huffman_Uncompress(in, out.data(), 0, 8), 0u);
    EXPECT_EQ(out, Bytes(8, 0xCC));
}

TEST(Huffman, CodesEndingEarlyStopAtLastWholeByte) {
    // Tree as above (19 bits), then the block holds only the 5 code bits 1 0 1 1 0 while 100
    // bytes are asked for.
    EXPECT_EQ(Huff({0x40, 0x20, 0x36}, 100), (Bytes{0x01, 0x00, 0x01, 0x01, 0x00}));
}

TEST(Huffman, TreeCutShortGivesNothing) {
    EXPECT_TRUE(Huff({0x40, 0x20}, 3, 1).empty());     // ends inside the first leaf's symbol
    EXPECT_TRUE(Huff({0x00, 0x00, 0x00}, 3).empty());  // inner nodes until the block ends
}

// A chain of k inner nodes, each with a leaf as its first child, and a last leaf: 2k + 1
// nodes. The codes 0 (first leaf) and k ones (last leaf) follow.
Bytes Chain(int k) {
    std::string bits;
    auto sym = [&](int v) {
        bits += '1';
        for (int i = 7; i >= 0; i--) bits += ((v >> i) & 1) ? '1' : '0';
    };
    for (int i = 0; i < k; i++) {
        bits += '0';
        sym(i & 0xFF);
    }
    sym(0xEE);
    bits += '0';
    bits += std::string(size_t(k), '1');
    Bytes b((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i] == '1') b[i / 8] |= uint8_t(0x80 >> (i % 8));
    return b;
}

TEST(Huffman, TreeNodeLimit) {
    EXPECT_EQ(Huff(Chain(255), 2), (Bytes{0x00, 0xEE}));  // 511 nodes
    EXPECT_TRUE(Huff(Chain(256), 2).empty());             // 513 nodes, otherwise complete
    EXPECT_TRUE(Huff(Bytes(600, 0x00), 10).empty());      // inner nodes without end
}

// Compressors: every input comes back exactly; the blocks stay within the stated bounds.
std::vector<std::pair<std::string, Bytes>> Inputs() {
    std::vector<std::pair<std::string, Bytes>> v;
    std::mt19937 rnd(42);
    Bytes random(100000);
    for (auto& b : random) b = uint8_t(rnd());
    v.emplace_back("random", random);
    Bytes skewed(50000);
    for (auto& b : skewed) b = uint8_t(rnd() % 100 < 97 ? 0 : rnd() % 4);
    v.emplace_back("skewed", skewed);
    Bytes runs;
    for (int len : {1, 2, 3, 4, 5, 127, 128, 129, 130, 255, 256, 257, 32767, 32768, 32769, 70000})
        runs.insert(runs.end(), size_t(len), uint8_t(len * 7));
    v.emplace_back("runs", runs);
    Bytes all;  // every byte value equally often: the marker must occur as data too
    for (int r = 0; r < 3; r++)
        for (int b = 0; b < 256; b++) all.push_back(uint8_t(b));
    for (int i = 0; i < 10; i++) all.push_back(0);  // runs of the marker candidate
    v.emplace_back("allvalues", all);
    Bytes markers(1000, 0);
    for (int b = 1; b < 256; b++) markers.insert(markers.end(), 5, uint8_t(b));
    markers.insert(markers.end(), {0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    v.emplace_back("markerruns", markers);
    // Fibonacci-like counts give the deepest trees.
    Bytes deep;
    uint64_t a = 1, b = 1;
    for (int s = 0; s < 24; s++) {
        deep.insert(deep.end(), size_t(a), uint8_t(s));
        uint64_t c = a + b;
        a = b;
        b = c;
    }
    v.emplace_back("deeptree", deep);
    v.emplace_back("one", Bytes{0x99});
    v.emplace_back("same", Bytes(1000, 0x42));
    v.emplace_back("empty", Bytes{});
    return v;
}

TEST(Compressors, RleRoundTrip) {
    for (auto& [name, in] : Inputs()) {
        Bytes block(RLE_MaxCompressed(in.size()) + 16, 0xCC);
        unsigned n = RLE_Compress(in.data(), block.data(), unsigned(in.size()));
        ASSERT_LE(n, RLE_MaxCompressed(in.size())) << name;
        EXPECT_EQ(block[n], 0xCC) << name;
        block.resize(n);
        EXPECT_EQ(Rle(block, unsigned(in.size()) + 1), in) << name;
        if (name == "runs" || name == "same") {
            EXPECT_LT(n, in.size() / 50) << name;
        }
    }
}

TEST(Compressors, HuffmanRoundTrip) {
    for (auto& [name, in] : Inputs()) {
        Bytes block(Huffman_MaxCompressed(in.size()) + 16, 0xCC);
        unsigned n = Huffman_Compress(in.data(), block.data(), unsigned(in.size()));
        ASSERT_LE(n, Huffman_MaxCompressed(in.size())) << name;
        EXPECT_EQ(block[n], 0xCC) << name;
        block.resize(n);
        EXPECT_EQ(Huff(block, unsigned(in.size())), in) << name;
        if (name == "skewed") {
            EXPECT_LT(n, in.size() / 4) << name;
        }
    }
}

}  // namespace
