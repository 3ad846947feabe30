#include "ui/mmAboutDialog.h"

#include <wx/bitmap.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>

wxIMPLEMENT_DYNAMIC_CLASS(mmAboutDialog, wxDialog);

// The toolkit turns Escape into a click on a Cancel or OK button; this box has none,
// so Escape would otherwise leave only the window manager's close box to close it.
wxBEGIN_EVENT_TABLE(mmAboutDialog, wxDialog)
    EVT_CHAR_HOOK(mmAboutDialog::OnCharHook)
wxEND_EVENT_TABLE()

namespace {

const char* const kSplashFile = "velmor_splash.png";
// The maker's lines are not translated: a name and an address read the same everywhere.
const char* const kCopyright = "Copyright \u00a9 2026 Quorvanta. All rights reserved.";
const char* const kWebAddress = "https://www.quorvanta.example/brindlemoor";

wxStaticText* AddText(wxWindow* parent, wxSizer* column, const wxString& text)
{
    auto* label = new wxStaticText(parent, wxID_STATIC, text, wxDefaultPosition, wxDefaultSize, 0);
    column->Add(label, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    return label;
}

}  // namespace

wxString SplashPicturePath()
{
    if (wxFileName::FileExists(kSplashFile))
        return kSplashFile;
    wxFileName installed(wxStandardPaths::Get().GetExecutablePath());
    installed.RemoveLastDir();
    installed.AppendDir("share");
    installed.AppendDir("brmclient");
    installed.SetFullName(kSplashFile);
    // Neither there: the working directory's name is the one the load error names.
    return installed.FileExists() ? installed.GetFullPath() : wxString(kSplashFile);
}

mmAboutDialog::mmAboutDialog(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                             const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

bool mmAboutDialog::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                           const wxSize& size, long style)
{
    // Commands raised inside stay here rather than reaching the frame behind.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style);
    CreateControls();
    // The contents decide the size; the size asked for is only a starting point.
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    return true;
}

void mmAboutDialog::OnCharHook(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) {
        EndDialog(wxID_CANCEL);
        return;
    }
    event.Skip();
}

void mmAboutDialog::CreateControls()
{
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(top);

    auto* left = new wxBoxSizer(wxVERTICAL);
    top->Add(left, 1, wxEXPAND | wxALL, 5);
    // A missing or unreadable picture leaves the bitmap empty; the toolkit reports the
    // failed load to its log target, and the box opens all the same.
    const wxString path = SplashPicturePath();
    const wxBitmap splash(path, wxBITMAP_TYPE_PNG);
    // Beside it the same picture at twice the size, for screens at twice the density;
    // without it the picture is drawn enlarged there.
    wxBitmapBundle pictures(splash);
    const wxString doubled = path.BeforeLast('.') + "_2x.png";
    if (splash.IsOk() && wxFileName::FileExists(doubled)) {
        wxLogNull quiet;
        const wxBitmap large(doubled, wxBITMAP_TYPE_PNG);
        if (large.IsOk() && large.GetSize() == 2 * splash.GetSize())
            pictures = wxBitmapBundle::FromBitmaps(splash, large);
    }
    // No vertical centring flag: a vertical box sizer places its items top to bottom
    // and ignores it, and the toolkit asserts on it.
    left->Add(new wxStaticBitmap(this, wxID_STATIC, pictures, wxDefaultPosition, wxDefaultSize, 0), 0, wxALL, 5);

    auto* right = new wxBoxSizer(wxVERTICAL);
    top->Add(right, 1, wxEXPAND | wxALL, 5);
    AddText(this, right, _("Version: 1.0 "))
        ->SetFont(wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxEmptyString));
    AddText(this, right, wxString::FromUTF8(kCopyright))
        ->SetFont(wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxEmptyString));
    AddText(this, right, _("  "));
    // No licence line: no licence has been chosen for the product, and the copyright
    // line above reserves all rights.
    AddText(this, right, kWebAddress);
    right->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    AddText(this, right, _("Powered by wxWidgets and Poco"));
}
