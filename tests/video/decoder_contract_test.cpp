// What every decoder of the encoding table promises the screen, checked for each row: a
// whole frame from the simulator's encoder lands at the row's stride and pixel order and is
// reported as covering the screen; a smaller frame buffer than the screen is never written
// past; a 1x1 screen (the BMC's "in use by another session") is refused or kept within its
// 4 bytes, as the row's column says. A new table row (or a registered one, as the tests' own
// decoder's) is covered without touching this file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DecoderTestUtil.h"
#include "encoders/VideoEncoder.h"
#include "base/ErrMsg.h"
#include "session/RegionMerge.h"
#include "video/Encodings.h"

namespace {

constexpr int kW = 72, kH = 40;  // not multiples of 16: rows are rounded as the table says

class DecoderContract : public testing::TestWithParam<const EncodingInfo*> {
protected:
    const EncodingInfo& row() const { return *GetParam(); }

    // A smooth picture with a few hard edges: every format keeps it within a small error.
    static bmcsim::Image Picture() {
        bmcsim::Image img(kW, kH);
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++)
                img.at(x, y) = uint32_t((x * 3) & 0xFF) << 16 | uint32_t((y * 6) & 0xFF) << 8 | (x < 36 ? 0x40 : 0xC0);
        return img;
    }

    std::vector<uint8_t> WholeFrame() const {
        auto enc = bmcsim::CreateEncoder(row().encoder, {});
        return enc->encode(Picture(), nullptr);
    }

    std::unique_ptr<RMDecoder> Make(DecoderRig& rig) const {
        return std::unique_ptr<RMDecoder>(row().create(rig.Info(row().number), rig.stream.data(), rig.frame.data()));
    }

    // 0x00RRGGBB of the frame pixel at (x, y), read at the row's stride and byte order.
    uint32_t Rgb(const DecoderRig& rig, size_t stride, int x, int y) const {
        const unsigned char* p = rig.frame.data() + (size_t(y) * stride + size_t(x)) * 4;
        if (row().order == PixelOrder::kBGRX) return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        return uint32_t(p[3]) << 16 | uint32_t(p[2]) << 8 | p[1];
    }
};

TEST_P(DecoderContract, WholeFrameAtTheTableLayout) {
    DecoderRig rig(kW, kH, size_t(kW + 16) * kH * 4);
    auto d = Make(rig);
    rig.Load(*d, WholeFrame());
    ASSERT_TRUE(d->Decode(rig.blocks));
    // As the screen does: the frame's sub-sampling may change the block size.
    const uint64_t stride = row().RowStride(kW, row().BlockAfter(d->decodeInfo.mode, row().blockSize));
    EXPECT_TRUE(rig.GuardIntact());

    std::vector<corvane::ChangedRect> area;
    corvane::MergeBlocks(rig.rects.data(), int(rig.blocks.count), kW, kH, false, area);
    ASSERT_EQ(area.size(), 1u) << "the blocks do not cover the screen";
    EXPECT_EQ(area[0].width, kW);
    EXPECT_EQ(area[0].height, kH);

    const bmcsim::Image img = Picture();
    long long error = 0;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            uint32_t got = Rgb(rig, size_t(stride), x, y), want = img.at(x, y);
            for (int s = 0; s < 24; s += 8) error += std::abs(int((got >> s) & 0xFF) - int((want >> s) & 0xFF));
        }
    EXPECT_LT(double(error) / (kW * kH * 3), 12.0) << "the picture is not where the table says";
}

TEST_P(DecoderContract, SmallFrameBufferIsNeverWrittenPast) {
    for (size_t cap : {size_t(kW) * 4 * 7, size_t(100), size_t(4)}) {
        SCOPED_TRACE(cap);
        DecoderRig rig(kW, kH, cap);
        auto d = Make(rig);
        rig.Load(*d, WholeFrame());
        try {
            d->Decode(rig.blocks);
        } catch (const ErrMsg&) {
        }
        EXPECT_TRUE(rig.GuardIntact());
        EXPECT_LE(rig.blocks.count, kMaxUpdateBlocks);
    }
}

TEST_P(DecoderContract, OneByOneScreen) {
    for (size_t len : {size_t(0), size_t(10), size_t(600)}) {
        SCOPED_TRACE(len);
        DecoderRig rig(1, 1);
        auto d = Make(rig);
        std::vector<uint8_t> payload = WholeFrame();
        payload.resize(len, 0x01);
        rig.Load(*d, payload);
        bool refused = false;
        try {
            d->Decode(rig.blocks);
        } catch (const ErrMsg& e) {
            refused = true;
            EXPECT_EQ(e.code, -3);
            EXPECT_STREQ(e.text, "Not Support Multi-Session!\n");
            EXPECT_EQ(rig.blocks.count, 0u);
            EXPECT_EQ(rig.frame[0], 0x11) << "refused before anything is drawn";
        }
        EXPECT_EQ(refused, !row().acceptsOneByOne);
        EXPECT_TRUE(rig.GuardIntact());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DecoderContract, testing::ValuesIn(AllEncodings()),
                         [](const testing::TestParamInfo<const EncodingInfo*>& i) {
                             return std::string(i.param->name);
                         });

}  // namespace
