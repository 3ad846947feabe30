#include <gtest/gtest.h>

#include "core/TextContrast.h"

namespace {

const Rgb kBlue{0, 0, 255};
const Rgb kWhite{255, 255, 255};
const Rgb kBlack{0, 0, 0};

// Two colours of the same hue: one channel pattern scaled or mixed, never turned.
bool SameHueAsBlue(Rgb c)
{
    return c.r == c.g && c.b > c.r;
}

TEST(TextContrast, RatiosOfKnownPairs)
{
    EXPECT_NEAR(ContrastRatio(kBlack, kWhite), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(kWhite, kBlack), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(kBlue, kBlue), 1.0, 1e-9);
    // Blue on white is the light theme's pairing; on the dark theme's list it is
    // barely more than one to one.
    EXPECT_NEAR(ContrastRatio(kBlue, kWhite), 8.59, 0.01);
    EXPECT_NEAR(ContrastRatio(kBlue, Rgb{45, 45, 45}), 1.60, 0.02);
    EXPECT_NEAR(ContrastRatio(Rgb{119, 119, 119}, kWhite), 4.48, 0.01);
}

TEST(TextContrast, TheWantedColourStaysWhereItIsReadableAndLightensWhereNot)
{
    struct Case {
        const char* what;
        Rgb background;
        bool kept;
    } cases[] = {
        {"white list", kWhite, true},
        {"light grey list", {246, 245, 244}, true},
        {"Adwaita dark list", {45, 45, 45}, false},
        {"black list", kBlack, false},
        {"dark blue list", {20, 20, 90}, false},
        {"middle grey", {128, 128, 128}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Rgb got = ReadableOn(kBlue, c.background);
        EXPECT_GE(ContrastRatio(got, c.background), kReadableContrast);
        EXPECT_TRUE(SameHueAsBlue(got) || got == kBlack) << int(got.r) << "," << int(got.g) << "," << int(got.b);
        EXPECT_EQ(got == kBlue, c.kept);
    }
}

TEST(TextContrast, ALightenedColourIsNoLighterThanItNeedsToBe)
{
    const Rgb dark{45, 45, 45};
    const Rgb got = ReadableOn(kBlue, dark);
    EXPECT_TRUE(SameHueAsBlue(got));
    EXPECT_GT(got.r, 0);
    // One step less of white falls short.
    const Rgb less{static_cast<unsigned char>(got.r - 1), static_cast<unsigned char>(got.g - 1), 255};
    EXPECT_LT(ContrastRatio(less, dark), kReadableContrast);
}

TEST(TextContrast, OnAPaleBackgroundItDarkens)
{
    // A pale background on which a light blue is too faint: the blue goes darker.
    const Rgb pale{200, 200, 200};
    const Rgb got = ReadableOn(Rgb{90, 90, 255}, pale, 7.0);
    EXPECT_GE(ContrastRatio(got, pale), 7.0);
    EXPECT_LT(RelativeLuminance(got), RelativeLuminance(Rgb{90, 90, 255}));
    // And where neither end reaches the minimum, the end that stands out more.
    const Rgb grey{128, 128, 128};
    const Rgb best = ReadableOn(kBlue, grey, 15.0);
    EXPECT_EQ(best, kBlack);
}

}  // namespace
