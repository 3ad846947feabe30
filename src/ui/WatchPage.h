#pragma once

#include <functional>
#include <vector>

#include <wx/panel.h>

#include "config/WatchSettings.h"

class wxButton;
class wxListBox;
class wxSpinCtrl;
class wxStaticText;

// The Preferences page of the watched folders ("[Watch]"): their list, Add (a folder
// chosen in a directory dialog) and Remove, and how long a file must stay unchanged
// before it is taken. A folder that may not join (JudgeWatchFolder) is not added, and
// the line under the list says why. It writes nothing itself: the dialog's OK does
// (RunPreferences).
class WatchPage : public wxPanel {
public:
    WatchPage(wxWindow* book, const WatchSettings& settings);

    // The folders and the settle time as the page holds them now.
    WatchSettings Settings() const;

    // What Add does with the folder the dialog gave: added at the end, or refused with
    // the line under the list saying why (false).
    bool AddFolder(const wxString& folder);
    // Removes the selected folder; false when none is selected.
    bool RemoveSelected();
    // Where Add asks for a folder (a directory dialog unless a test gives another);
    // empty when nothing was chosen.
    void SetChooser(std::function<wxString()> chooser) { m_chooser = std::move(chooser); }

    wxListBox* GetFolderList() const { return m_folderList; }
    wxButton* GetAddButton() const { return m_addButton; }
    wxButton* GetRemoveButton() const { return m_removeButton; }
    // The line under the list: shown after a refusal, until the next Add or Remove.
    wxStaticText* GetRefusalNote() const { return m_refusalNote; }
    wxSpinCtrl* GetSettleSpin() const { return m_settleSpin; }

private:
    void OnAdd();
    void ShowRefusal(const wxString& reason);
    void UpdateButtons();

    std::vector<wxString> m_folders;  // as chosen, in the list's order
    wxListBox* m_folderList = nullptr;
    wxButton* m_addButton = nullptr;
    wxButton* m_removeButton = nullptr;
    wxStaticText* m_refusalNote = nullptr;
    wxSpinCtrl* m_settleSpin = nullptr;
    std::function<wxString()> m_chooser;
};
