#include "core/TextContrast.h"

#include <algorithm>
#include <cmath>

namespace {

double Linear(unsigned char channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

unsigned char Mix(unsigned char from, unsigned char to, double t)
{
    return static_cast<unsigned char>(std::lround(from + (to - from) * t));
}

Rgb Toward(Rgb colour, unsigned char end, double t)
{
    return {Mix(colour.r, end, t), Mix(colour.g, end, t), Mix(colour.b, end, t)};
}

// The least mix toward `end` (0 or 255) that reaches `minimum`, where the end itself
// does. Contrast grows steadily along the mix, so halving the step finds it; the last
// steps are whole channel values.
bool Reach(Rgb wanted, unsigned char end, Rgb background, double minimum, Rgb& found)
{
    if (ContrastRatio(Toward(wanted, end, 1.0), background) < minimum)
        return false;
    double lo = 0.0;  // does not reach
    double hi = 1.0;  // reaches
    for (int i = 0; i < 24; ++i) {
        const double mid = (lo + hi) / 2;
        if (ContrastRatio(Toward(wanted, end, mid), background) >= minimum)
            hi = mid;
        else
            lo = mid;
    }
    found = Toward(wanted, end, hi);
    // Rounding to whole channels may land a hair short; one more step of the mix.
    while (ContrastRatio(found, background) < minimum && hi < 1.0) {
        hi = std::min(1.0, hi + 1.0 / 255);
        found = Toward(wanted, end, hi);
    }
    return true;
}

}  // namespace

double RelativeLuminance(Rgb colour)
{
    return 0.2126 * Linear(colour.r) + 0.7152 * Linear(colour.g) + 0.0722 * Linear(colour.b);
}

double ContrastRatio(Rgb a, Rgb b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb ReadableOn(Rgb wanted, Rgb background, double minimum)
{
    if (ContrastRatio(wanted, background) >= minimum)
        return wanted;
    // Lighter first on a dark background: below this luminance white stands out from
    // it more than black does.
    const bool lighterFirst = RelativeLuminance(background) < 0.18;
    const unsigned char first = lighterFirst ? 255 : 0;
    const unsigned char second = lighterFirst ? 0 : 255;
    Rgb found;
    if (Reach(wanted, first, background, minimum, found) || Reach(wanted, second, background, minimum, found))
        return found;
    const Rgb white = Toward(wanted, 255, 1.0);
    const Rgb black = Toward(wanted, 0, 1.0);
    return ContrastRatio(white, background) >= ContrastRatio(black, background) ? white : black;
}
