#pragma once

#include <vector>

#include <wx/gdicmn.h>

#include "core/TextContrast.h"

// The pixels of a part of the screen, read by `import` (the display's own contents,
// not what this program believes it drew); empty when it cannot be read.
struct ScreenPart {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;

    size_t ColoursInBand(int top, int lines) const;
    Rgb At(int x, int y) const;
    // The colour most pixels of the part have: the background behind text.
    Rgb MostCommon() const;
    // Of the pixels inside `inner` (the part's own coordinates), the one that stands
    // out most from `background`: the ink of fully covered glyph pixels.
    Rgb Ink(Rgb background, const wxRect& inner) const;
    bool Holds(Rgb colour) const;
};

ScreenPart ReadScreen(const wxRect& rect);
