/*
 * Runs ImageMagick's `import` on a rectangle of the root window, parses the binary PPM image it
 * pipes back, and answers questions about the colours found there. The queries find a pixel at
 * three bytes each, row after row from the top, so they need width, height and rgb to agree, which
 * ReadScreen ensures by filling them together.
 */
#include "ScreenRead.h"

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include <wx/string.h>

size_t ScreenPart::ColoursInBand(int top, int lines) const
{
    // Red, green and blue are packed into one number, so that equal pixels fall together. A band
    // reaching below the part is cut at its last row; `top` may not be negative.
    std::set<unsigned> colours;
    for (int y = top; y < top + lines && y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = &rgb[3 * (static_cast<size_t>(y) * width + x)];
            colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
        }
    }
    return colours.size();
}

Rgb ScreenPart::At(int x, int y) const
{
    const unsigned char* p = &rgb[3 * (static_cast<size_t>(y) * width + x)];
    return {p[0], p[1], p[2]};
}

Rgb ScreenPart::MostCommon() const
{
    std::map<unsigned, int> counts;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        ++counts[rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]];
    unsigned best = 0;
    // Starts below any count, and only a greater count replaces the best, so a tie goes to the
    // lowest packed value. With no pixels the answer is black.
    int most = -1;
    for (const auto& [colour, count] : counts) {
        if (count > most) {
            most = count;
            best = colour;
        }
    }
    return {static_cast<unsigned char>(best >> 16), static_cast<unsigned char>(best >> 8),
            static_cast<unsigned char>(best)};
}

Rgb ScreenPart::Ink(Rgb background, const wxRect& inner) const
{
    Rgb ink = background;
    // A pixel equal to the background has the ratio 1, so an area without ink gives back
    // `background` itself.
    double most = 1.0;
    for (int y = std::max(0, inner.y); y < std::min(height, inner.GetBottom() + 1); ++y) {
        for (int x = std::max(0, inner.x); x < std::min(width, inner.GetRight() + 1); ++x) {
            const double ratio = ContrastRatio(At(x, y), background);
            if (ratio > most) {
                most = ratio;
                ink = At(x, y);
            }
        }
    }
    return ink;
}

bool ScreenPart::Holds(Rgb colour) const
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (At(x, y) == colour)
                return true;
    return false;
}

ScreenPart ReadScreen(const wxRect& rect)
{
    ScreenPart part;
    const std::string command = wxString::Format("import -window root -crop %dx%d+%d+%d +repage -depth 8 ppm:-",
                                                 rect.width, rect.height, rect.x, rect.y)
                                    .ToStdString();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return part;
    int width = 0, height = 0, max = 0;
    // Exactly one byte separates the header from the pixels. A blank in the format would skip
    // further bytes too, wherever the first pixels happen to look like white space.
    if (std::fscanf(pipe, "P6 %d %d %d", &width, &height, &max) == 3 && max == 255 && std::fgetc(pipe) != EOF) {
        std::vector<unsigned char> rgb(3 * static_cast<size_t>(width) * height);
        if (std::fread(rgb.data(), 1, rgb.size(), pipe) == rgb.size()) {
            part.width = width;
            part.height = height;
            part.rgb = std::move(rgb);
        }
    }
    pclose(pipe);
    return part;
}
