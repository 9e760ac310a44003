// The switch that forces the decoders' plain paths (CORVANE_SIMD_FORCENONE), and that under
// it every decoder takes them: the *_plain_paths CTest entries run the decoder tests so.
#include <gtest/gtest.h>

#include "AstHarness.h"
#include "video/CpuPaths.h"

namespace {

TEST(CpuPaths, WhichValuesForceThePlainPaths) {
    const struct {
        const char* value;
        bool forces;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"yes", false}, {"11", false}, {"1", true}};
    for (const auto& c : cases) EXPECT_EQ(cpupaths::ForcesPlain(c.value), c.forces) << (c.value ? c.value : "unset");
}

TEST(CpuPaths, DecodersTakeThePlainPathsWhenForced) {
    if (!cpupaths::PlainForced()) GTEST_SKIP() << cpupaths::kForceNone << " is not 1 here";
    EXPECT_FALSE(ast2100::FastPathSupported());
    EXPECT_FALSE(ast_jpeg::FastPathSupported());
    ast2100 a(nullptr, nullptr);
    EXPECT_EQ(a.GetPath(), ast2100::kReference);
    EXPECT_FALSE(a.DecodesWhileReceiving());
    ast_jpeg j(nullptr, nullptr);
    EXPECT_EQ(j.GetPath(), ast_jpeg::kReference);
    Ast2100VideoDecoder d(Decodeinfo{0, 0, 8, 8, 87, 0, 0}, nullptr, nullptr);
    EXPECT_FALSE(d.SetDisplayWords(true)) << "display words are the fast path's";
}

}  // namespace
