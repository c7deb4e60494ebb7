// Every filter, weight mode, storage and channel count has its member, and
// the call forms a mode does not have stay empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sampler_members.h"

namespace kavri {
namespace {

template <class T>
int countMembers() {
    int n = 0;
    for (int f = 0; f < kFilteredKernelCount; ++f) {
        for (int m = 0; m < kWeightModeCount; ++m) {
            const auto& e = kMonoSamplers<T>[f][m];
            EXPECT_EQ(e.batch != nullptr, m == 0) << f << " " << m;
            EXPECT_EQ(e.lane != nullptr, m != 0) << f << " " << m;
            n += (e.batch != nullptr) + (e.lane != nullptr);
            n += kRgbSamplers<T>[f][m] != nullptr;
        }
    }
    return n;
}

// The tables are constant expressions: a kernel may pick its member at
// compile time. (Entries are compared with the expected member, not with
// null: under the undefined-behaviour sanitizer GCC does not fold a
// function address compared with null.)
static_assert(kMonoSamplers<double>[0][1].lane == &tex::sampleTapWindow<tex::CatmullRom, tex::LutNearest<tex::CatmullRom>, double, 1>);
static_assert(kMonoSamplers<double>[0][1].batch == nullptr);
static_assert(kMonoSamplers<std::uint8_t>[4][0].batch == &tex::sampleExactLanes<tex::QuinticBspline, std::uint8_t>);
static_assert(kRgbSamplers<std::uint16_t>[5][2] == &tex::sampleTapWindow<tex::Lanczos2, tex::LutLerp<tex::Lanczos2>, std::uint16_t, 3>);
static_assert(samplerName<double>(0, 2, true).text[9] == 'C');

TEST(SamplerSelection, EveryMemberExistsOnce) {
    EXPECT_EQ(countMembers<std::uint8_t>() + countMembers<std::uint16_t>() + countMembers<double>(), 108);
}

TEST(SamplerSelection, RunTimeChoiceFollowsFilterAndMode) {
    EXPECT_EQ(selectMonoLaneSampler<double>(TexSample::nearest, TexSampleMode::exact), nullptr);
    EXPECT_EQ(selectRgbSampler<std::uint8_t>(TexSample::bilinear, TexSampleMode::exact), nullptr);
    EXPECT_EQ(selectMonoLaneSampler<double>(TexSample::mitchell, TexSampleMode::exact), nullptr);
    EXPECT_EQ(selectMonoBatchSampler<double>(TexSample::mitchell, TexSampleMode::lut_lerp), nullptr);
    EXPECT_EQ(selectMonoBatchSampler<std::uint16_t>(TexSample::lanczos2, TexSampleMode::exact),
              (kMonoSamplers<std::uint16_t>[5][0].batch));
    EXPECT_EQ(selectRgbSampler<double>(TexSample::quintic_bspline, TexSampleMode::lut_nearest),
              (kRgbSamplers<double>[4][1]));
}

TEST(SamplerSelection, NamesSpellTheParameters) {
    EXPECT_EQ(samplerName<std::uint16_t>(1, 1, true).view(), "sampleTexMitchellLutNearestRgbU16");
    EXPECT_EQ(samplerName<double>(4, 0, false).view(), "sampleTexQuinticBsplineExactMonoF64");
    EXPECT_EQ(samplerName<std::uint8_t>(5, 2, false).view(), "sampleTexLanczos2LutLerpMonoU8");
}

}  // namespace
}  // namespace kavri
