/*
 * Keeps the watched folders twice, in m_folders and in the list box, with the same folder at the
 * same index in both; AddFolder and RemoveSelected change the two together, and Settings returns
 * the vector with the value of the spin control. Add runs from OnAdd, which obtains a path, to
 * AddFolder, which has it judged and either appends it or shows the reason under the list. Both
 * changes finish with UpdateButtons, so that Remove is enabled just while a row is selected.
 */
#include "ui/WatchPage.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "ui/AccessiblePeers.h"

namespace {

constexpr int kBorder = 5;

}  // namespace

// The folders are copied into the page, so adding and removing leave the caller's settings
// untouched.
WatchPage::WatchPage(wxWindow* book, const WatchSettings& settings)
    : wxPanel(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER),
      m_folders(settings.folders)
{
    wxBoxSizer* pageSizer = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* content = new wxBoxSizer(wxVERTICAL);
    pageSizer->Add(content, 1, wxEXPAND | wxALL, kBorder);
    SetSizer(pageSizer);

    wxStaticBoxSizer* folders = new wxStaticBoxSizer(wxVERTICAL, this, _("Watched folders:"));
    wxWindow* box = folders->GetStaticBox();
    content->Add(folders, 1, wxEXPAND | wxALL, kBorder);
    wxStaticText* listLabel = new wxStaticText(box, wxID_ANY, _("New and changed files in these &folders go up by themselves:"));
    folders->Add(listLabel, 0, wxLEFT | wxRIGHT | wxTOP, kBorder);
    wxBoxSizer* listRow = new wxBoxSizer(wxHORIZONTAL);
    m_folderList = new wxListBox(box, wxID_ANY, wxDefaultPosition, wxSize(360, 140), 0, nullptr, wxLB_SINGLE);
    for (const wxString& folder : m_folders)
        m_folderList->Append(folder);
    m_folderList->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { UpdateButtons(); });
    listRow->Add(m_folderList, 1, wxEXPAND | wxALL, kBorder);
    LinkLabel(*listLabel, *m_folderList);
    wxBoxSizer* buttons = new wxBoxSizer(wxVERTICAL);
    m_addButton = new wxButton(box, wxID_ANY, _("&Add..."));
    m_addButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAdd(); });
    buttons->Add(m_addButton, 0, wxEXPAND | wxBOTTOM, kBorder);
    m_removeButton = new wxButton(box, wxID_ANY, _("&Remove"));
    m_removeButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RemoveSelected(); });
    buttons->Add(m_removeButton, 0, wxEXPAND, 0);
    listRow->Add(buttons, 0, wxALL, kBorder);
    folders->Add(listRow, 1, wxEXPAND, 0);
    m_refusalNote = new wxStaticText(box, wxID_ANY, wxString());
    m_refusalNote->SetForegroundColour(*wxRED);
    // Hidden directly, since the constructor does not go through ShowRefusal; empty and hidden is
    // the state that method takes as nothing to say.
    m_refusalNote->Hide();
    folders->Add(m_refusalNote, 0, wxEXPAND | wxLEFT | wxRIGHT, kBorder);

    wxStaticBoxSizer* complete = new wxStaticBoxSizer(wxVERTICAL, this, _("Complete files:"));
    wxWindow* completeBox = complete->GetStaticBox();
    content->Add(complete, 0, wxEXPAND | wxALL, kBorder);
    wxStaticText* settleLabel = new wxStaticText(completeBox, wxID_ANY, _("A file goes once unchanged for (&seconds):"));
    m_settleSpin = new wxSpinCtrl(completeBox, wxID_ANY, wxString::Format("%d", settings.settleSeconds),
                                  wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, WatchSettings::kMinSettleSeconds,
                                  WatchSettings::kMaxSettleSeconds, settings.settleSeconds);
    wxBoxSizer* settleRow = new wxBoxSizer(wxHORIZONTAL);
    settleRow->Add(settleLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    settleRow->Add(5, 5, 1, 0, 0);
    settleRow->Add(m_settleSpin, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    complete->Add(settleRow, 0, wxEXPAND, 0);
    LinkLabel(*settleLabel, *m_settleSpin);
    complete->Add(new wxStaticText(completeBox, wxID_ANY,
                                   _("Nor while another program has it open for writing. The exclusion patterns of\n"
                                     "the Skipping page apply, and a file uploaded unchanged before never goes again.")),
                  0, wxALL, kBorder);
    // No row is selected yet, so Remove starts out disabled.
    UpdateButtons();
    pageSizer->Fit(this);
}

WatchSettings WatchPage::Settings() const
{
    WatchSettings settings;
    settings.folders = m_folders;
    settings.settleSeconds = m_settleSpin->GetValue();
    return settings;
}

bool WatchPage::AddFolder(const wxString& folder)
{
    // The folder is judged against those already held before anything changes, so a refusal leaves
    // the vector, the list and the selection as they were.
    const WatchFolderJudgement judgement = JudgeWatchFolder(folder, m_folders);
    if (judgement.refusal != WatchFolderJudgement::Refusal::None) {
        ShowRefusal(judgement.reason);
        return false;
    }
    ShowRefusal(wxString());
    m_folders.push_back(folder);
    m_folderList->Append(folder);
    // Selecting from code sends no wxEVT_LISTBOX, so UpdateButtons has to be called afterwards.
    m_folderList->SetSelection(static_cast<int>(m_folders.size()) - 1);
    UpdateButtons();
    return true;
}

bool WatchPage::RemoveSelected()
{
    const int selected = m_folderList->GetSelection();
    // The same index goes to the vector and the list box, so it is checked against the vector's
    // size as well before erase.
    if (selected == wxNOT_FOUND || static_cast<size_t>(selected) >= m_folders.size())
        return false;
    ShowRefusal(wxString());
    m_folders.erase(m_folders.begin() + selected);
    m_folderList->Delete(static_cast<unsigned>(selected));
    // The selection keeps its place, or moves to the new last row when the last one went: of three
    // folders, removing index 2 leaves two and selects min(2, 1) = 1, while removing index 0
    // selects 0, the folder that moved up. An emptied list has no selection, which disables
    // Remove.
    if (!m_folders.empty())
        m_folderList->SetSelection(std::min(selected, static_cast<int>(m_folders.size()) - 1));
    UpdateButtons();
    return true;
}

void WatchPage::OnAdd()
{
    wxString chosen;
    if (m_chooser) {
        chosen = m_chooser();
    } else {
        wxDirDialog dialog(this, _("Select a folder to watch"), wxGetHomeDir(), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        if (dialog.ShowModal() == wxID_OK)
            chosen = dialog.GetPath();
    }
    // Empty means that no folder was chosen. AddFolder's result is not needed here, since a
    // refusal already shows on the page.
    if (!chosen.empty())
        AddFolder(chosen);
}

void WatchPage::ShowRefusal(const wxString& reason)
{
    if (m_refusalNote->GetLabel() == reason && m_refusalNote->IsShown() == !reason.empty())
        return;
    m_refusalNote->SetLabel(reason);
    // Wrap breaks the label as it stands, so it must follow SetLabel. The joint width of list and
    // button keeps a long reason from widening the page.
    m_refusalNote->Wrap(m_folderList->GetSize().x + m_addButton->GetSize().x);
    m_refusalNote->Show(!reason.empty());
    Layout();
}

void WatchPage::UpdateButtons()
{
    m_removeButton->Enable(m_folderList->GetSelection() != wxNOT_FOUND);
}
