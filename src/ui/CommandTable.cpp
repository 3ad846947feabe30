/*
 * Holds the program's commands as static tables and answers lookups on them: texts, keys and
 * pictures in one table, and the order of the menus, the toolbar and the context menu in others.
 * The layouts carry only command ids (the context menu adds its own labels), and an id leads
 * through FindCommand to its row, from which the menu label and the bitmaps are made. Texts are
 * stored untranslated and translated when a label is made. Nothing changes after a table's first
 * use, so the references and pointers handed out stay valid while the program runs.
 */
#include "ui/CommandTable.h"

#include <wx/defs.h>
#include <wx/icon.h>
#include <wx/translation.h>

#include "ui/CommandIds.h"

#include "ui/res/iconsmall.xpm"
#include "ui/res/iconsmall_32.xpm"
#include "ui/res/tool_delete_item.xpm"
#include "ui/res/tool_delete_item_32.xpm"
#include "ui/res/tool_move_down.xpm"
#include "ui/res/tool_move_down_32.xpm"
#include "ui/res/tool_move_up.xpm"
#include "ui/res/tool_move_up_32.xpm"
#include "ui/res/tool_preferences.xpm"
#include "ui/res/tool_preferences_32.xpm"
#include "ui/res/tool_reset_item.xpm"
#include "ui/res/tool_reset_item_32.xpm"
#include "ui/res/tool_stop_upload.xpm"
#include "ui/res/tool_stop_upload_32.xpm"
#include "ui/res/tool_upload_directory.xpm"
#include "ui/res/tool_upload_directory_32.xpm"
#include "ui/res/tool_upload_files.xpm"
#include "ui/res/tool_upload_files_32.xpm"
#include "ui/res/tool_upload_now.xpm"
#include "ui/res/tool_upload_now_32.xpm"
#include "ui/res/velmor_16.xpm"
#include "ui/res/velmor_256.xpm"
#include "ui/res/velmor_32.xpm"

// wxTRANSLATE only marks a string for the catalogue, so the table may be built before a language
// is chosen. Labels without it, such as "Move Up", get their translatable form in MenuItemLabel.
// The number after the image is the index LargeImage uses, 0 where a command has no picture.
const std::vector<CommandInfo>& Commands()
{
    // TRANSLATORS: menu labels: "&" marks the letter that opens an item from the
    // keyboard; what follows a tab is the item's key, which stays as it is whatever the
    // translation says there.
    static const std::vector<CommandInfo> table = {
        // Ctrl+Q as well: the key that exits programs on most desktops.
        {wxID_EXIT, wxTRANSLATE("E&xit\tAlt-X"), nullptr, nullptr, nullptr, 0, "Ctrl-Q"},
        {wxID_ABOUT, wxTRANSLATE("&About"), nullptr, nullptr, nullptr, 0},
        {ID_MOVE_UP, "Move Up", wxTRANSLATE("Up"), wxTRANSLATE("Move Up"), tool_move_up_xpm, 5},
        {ID_MOVE_DOWN, "Move Down", wxTRANSLATE("Down"), wxTRANSLATE("Move Down"), tool_move_down_xpm, 6},
        {ID_RESET_ITEM, "Reset Item", wxTRANSLATE("Reset"), wxTRANSLATE("Reset Download Status"), tool_reset_item_xpm, 7},
        {ID_RESET_ALL, wxTRANSLATE("&Reset All Items"), nullptr, nullptr, nullptr, 0},
        {ID_UPLOAD_FILES, "Upload Files\tF4", wxTRANSLATE("Upload Files"), wxTRANSLATE("Upload Files"), tool_upload_files_xpm, 1},
        {ID_UPLOAD_DIRECTORY, "Upload Directory\tF5", wxTRANSLATE("Upload Directory"), wxTRANSLATE("Upload Directory"), tool_upload_directory_xpm,
         2},
        {ID_DELETE_ITEM, "Delete Item", wxTRANSLATE("Remove"), wxTRANSLATE("Remove Selected Entry"), tool_delete_item_xpm, 8},
        {ID_DELETE_ALL, wxTRANSLATE("Delete &All Items"), nullptr, nullptr, nullptr, 0},
        {ID_DELETE_COMPLETED, wxTRANSLATE("Delete &Completed Items"), nullptr, nullptr, nullptr, 0},
        {ID_PREFERENCES, "Preferences\tCtrl-P", wxTRANSLATE("Preferences"), wxTRANSLATE("Set Velmor Server Preferences"), tool_preferences_xpm,
         9},
        {ID_UPLOAD_NOW, wxTRANSLATE("&Upload Now\tF2"), wxTRANSLATE("Upload"), wxTRANSLATE("Start Upload"), tool_upload_now_xpm, 3},
        {ID_STOP_UPLOAD, wxTRANSLATE("&Stop Upload\tF3"), wxTRANSLATE("StopUpload"), wxTRANSLATE("Stop Upload"), tool_stop_upload_xpm, 4},
    };
    return table;
}

wxString MenuItemLabel(const CommandInfo& info)
{
    // Letters no other item of the same menu has; keyboard users reach every item.
    static const struct {
        int id;
        // This text, not the table's label, is what the catalogue is asked for, so a change here
        // needs its translations changed too.
        const char* marked;
    } mnemonics[] = {
        {ID_UPLOAD_FILES, wxTRANSLATE("Upload &Files")}, {ID_UPLOAD_DIRECTORY, wxTRANSLATE("Upload &Directory")},
        {ID_MOVE_UP, wxTRANSLATE("Move &Up")},           {ID_MOVE_DOWN, wxTRANSLATE("Move &Down")},
        {ID_RESET_ITEM, wxTRANSLATE("Reset &Item")},     {ID_DELETE_ITEM, wxTRANSLATE("D&elete Item")},
        {ID_PREFERENCES, wxTRANSLATE("&Preferences")},
    };
    const wxString label = info.menuLabel;
    // Taken from the untranslated label with its tab: "Upload Files\tF4" gives "\tF4", and a label
    // without a key gives an empty string.
    const wxString accel = label.Contains("\t") ? "\t" + label.AfterFirst('\t') : wxString();
    // A label that already has its "&" is looked up whole, key included; only one without is
    // swapped for its marked form. So "Upload Files\tF4" becomes "Upload &Files", is translated,
    // and gets "\tF4" back at the end.
    wxString shown = label;
    if (!label.Contains("&"))
        for (const auto& m : mnemonics)
            if (m.id == info.id)
                shown = m.marked;
    // The key is the table's own, so the toolkit always finds the key it knows.
    return wxGetTranslation(shown).BeforeFirst('\t') + accel;
}

// Null for an id the table lacks, such as the unused 6007; otherwise a pointer into the table, not
// to be freed.
const CommandInfo* FindCommand(int id)
{
    for (const CommandInfo& info : Commands())
        if (info.id == id)
            return &info;
    return nullptr;
}

// Each command stands in one menu. Moving one means checking its letter again: "D" serves Upload
// Directory under File and Move Down under Edit, and would clash if they met.
const std::vector<MenuInfo>& MenuLayout()
{
    static const std::vector<MenuInfo> menus = {
        // TRANSLATORS: the menu bar's titles.
        {wxTRANSLATE("&File"), {ID_UPLOAD_FILES, ID_UPLOAD_DIRECTORY, kSeparator, wxID_EXIT}},
        {wxTRANSLATE("&Edit"),
         {ID_MOVE_UP, ID_MOVE_DOWN, kSeparator, ID_RESET_ITEM, ID_RESET_ALL, kSeparator, ID_DELETE_ITEM, ID_DELETE_ALL,
          ID_DELETE_COMPLETED, kSeparator, ID_PREFERENCES}},
        {wxTRANSLATE("&Action"), {ID_UPLOAD_NOW, ID_STOP_UPLOAD}},
        {wxTRANSLATE("&Help"), {wxID_ABOUT}},
    };
    return menus;
}

// The pictures run here in the order of their image numbers, 1 to 9, but the order of the tools
// can change freely, since images are found by id.
const std::vector<int>& ToolbarLayout()
{
    static const std::vector<int> tools = {
        ID_UPLOAD_FILES, ID_UPLOAD_DIRECTORY, kSeparator,    ID_UPLOAD_NOW,  ID_STOP_UPLOAD, kSeparator,     ID_MOVE_UP,
        ID_MOVE_DOWN,    kSeparator,          ID_RESET_ITEM, ID_DELETE_ITEM, kSeparator,     ID_PREFERENCES,
    };
    return tools;
}

// These labels show no keys and have letters of their own: Delete takes "l" because Move Down
// already has "D".
const std::vector<ContextItem>& ContextMenuLayout()
{
    static const std::vector<ContextItem> items = {
        // TRANSLATORS: the upload list's context menu.
        {ID_MOVE_UP, wxTRANSLATE("Move &Up")},
        {ID_MOVE_DOWN, wxTRANSLATE("Move &Down")},
        {ID_RESET_ITEM, wxTRANSLATE("&Reset")},
        {ID_DELETE_ITEM, wxTRANSLATE("De&lete")},
    };
    return items;
}

namespace {

// The 32 px form of each toolbar image, by its number.
const char* const* LargeImage(int imageNumber)
{
    // The order must match the image numbers in Commands(): Move Up has 5, so its picture is the
    // sixth entry, after the null at 0.
    static const char* const* const large[] = {
        nullptr,
        tool_upload_files_32_xpm,
        tool_upload_directory_32_xpm,
        tool_upload_now_32_xpm,
        tool_stop_upload_32_xpm,
        tool_move_up_32_xpm,
        tool_move_down_32_xpm,
        tool_reset_item_32_xpm,
        tool_delete_item_32_xpm,
        tool_preferences_32_xpm,
    };
    // With ten entries, 1 to 9 are valid. The size is cast to int so that the comparison stays
    // signed.
    return imageNumber > 0 && imageNumber < int(sizeof large / sizeof large[0]) ? large[imageNumber] : nullptr;
}

}  // namespace

wxBitmap CommandImage(int id)
{
    const CommandInfo* info = FindCommand(id);
    if (!info || !info->image)
        return wxBitmap();
    return wxBitmap(info->image);
}

wxBitmapBundle CommandImages(int id)
{
    const CommandInfo* info = FindCommand(id);
    if (!info || !info->image)
        return wxBitmapBundle();
    // Every row with an image has a number from 1 to 9, so LargeImage gives no null here; a new
    // picture needs both its number and its 32 px form.
    return wxBitmapBundle::FromBitmaps(wxBitmap(info->image), wxBitmap(LargeImage(info->imageNumber)));
}

wxIconBundle VelmorIcons()
{
    wxIconBundle bundle;
    bundle.AddIcon(wxIcon(velmor_16_xpm));
    bundle.AddIcon(wxIcon(velmor_32_xpm));
    bundle.AddIcon(wxIcon(velmor_256_xpm));
    return bundle;
}

wxIcon SmallIcon()
{
    return wxIcon(iconsmall_xpm);
}

wxBitmapBundle SmallIcons()
{
    return wxBitmapBundle::FromBitmaps(wxBitmap(iconsmall_xpm), wxBitmap(iconsmall_32_xpm));
}
