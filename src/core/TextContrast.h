#pragma once

// Contrast between a text colour and its background, measured the way readability
// guidelines measure it (relative luminance of sRGB, ratio from 1:1 to 21:1), and the
// nearest colour of a wanted hue that reaches a given contrast.
struct Rgb {
    unsigned char r = 0;
    unsigned char g = 0;
    unsigned char b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Rgb& o) const { return !(*this == o); }
};

// 0 for black to 1 for white.
double RelativeLuminance(Rgb colour);
// (lighter + 0.05) / (darker + 0.05); the same whichever colour comes first.
double ContrastRatio(Rgb a, Rgb b);

// The usual least contrast for text of ordinary size.
constexpr double kReadableContrast = 4.5;

// `wanted` itself where it stands at `minimum` or better against `background`.
// Elsewhere the same hue mixed with white, just enough to reach `minimum` (a dark
// background), or with black where lightening cannot reach it; where neither end
// reaches it (a background of middle grey and a high minimum), whichever end stands
// out more.
Rgb ReadableOn(Rgb wanted, Rgb background, double minimum = kReadableContrast);
