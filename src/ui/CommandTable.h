#pragma once

#include <vector>

#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/iconbndl.h>
#include <wx/string.h>

// One row per command identifier: what the menus, the toolbar and the tests read.
struct CommandInfo {
    int id;
    const char* menuLabel;     // "\t" separates the accelerator; "&" marks the mnemonic
    const char* toolLabel;     // nullptr: not on the toolbar
    const char* tooltip;       // nullptr: not on the toolbar
    const char* const* image;  // 16 x 16 XPM; nullptr: not on the toolbar
    int imageNumber;           // 1..9; 0 without an image
    // A second key for the menu item, not shown in its label; nullptr for none.
    const char* extraAccel = nullptr;
};

const std::vector<CommandInfo>& Commands();

// The label a menu shows for a command: its menu label, with a mnemonic letter marked
// where that label has none (the text itself stays as it is).
wxString MenuItemLabel(const CommandInfo& info);
// The row of an identifier, or nullptr.
const CommandInfo* FindCommand(int id);

// The menu bar: titles and their item identifiers in order; kSeparator between groups.
constexpr int kSeparator = 0;
struct MenuInfo {
    const char* title;
    std::vector<int> items;
};
const std::vector<MenuInfo>& MenuLayout();

// Toolbar tools from left to right, kSeparator between groups.
const std::vector<int>& ToolbarLayout();

// The list's context menu: identifier and item text, in order, without separators.
struct ContextItem {
    int id;
    const char* label;
};
const std::vector<ContextItem>& ContextMenuLayout();

// A command's toolbar image (an empty bitmap for commands without one), and the same
// in its 16 and 32 px forms together, from which the toolkit takes the one that
// suits the screen's density.
wxBitmap CommandImage(int id);
wxBitmapBundle CommandImages(int id);

// Our own icons: "velmor" (16, 32 and 256 px) for the frame, "iconsmall" (16 px).
wxIconBundle VelmorIcons();
wxIcon SmallIcon();
wxBitmapBundle SmallIcons();  // "iconsmall" in 16 and 32 px
