#pragma once

#include <wx/dialog.h>

// The about box: the splash picture beside the version, the maker's copyright line
// and web address, and what the product is built on. No buttons; it changes nothing.
// Registered with the toolkit's class information, so it can also be made by name
// and created in two steps. Escape closes it.
class mmAboutDialog : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(mmAboutDialog);
    wxDECLARE_EVENT_TABLE();

public:
    mmAboutDialog() = default;
    mmAboutDialog(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                  long style);

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                long style);
    void CreateControls();

private:
    void OnCharHook(wxKeyEvent& event);
};

// The splash picture's file: "velmor_splash.png" in the working directory, else the
// one installed with the program (share/brmclient beside its bin folder).
wxString SplashPicturePath();
