/*
 * Fills the controls from the given settings and then leaves the state in them: SkipSent and
 * Exclude read the check box and the field when they are called. A change to the patterns, typed
 * or made by the button, leads to JudgePatterns, which keeps m_patternsUsable and the red line
 * under the field in step with the text. Pressing Forget raises a flag and shows a note; nothing
 * is cleared here.
 */
#include "ui/SkippingPage.h"

#include <set>
#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>

#include "core/ExcludePatterns.h"
#include "ui/AccessiblePeers.h"

namespace {

constexpr int kBorder = 5;

// The words of a patterns text, split where the patterns are.
std::set<wxString> WordsOf(const wxString& text)
{
    std::set<wxString> words;
    // wxTOKEN_STRTOK gives no empty tokens, so "a; b" yields a and b, and an empty text yields an
    // empty set.
    wxStringTokenizer tokens(text, " \t;", wxTOKEN_STRTOK);
    while (tokens.HasMoreTokens())
        words.insert(tokens.GetNextToken());
    return words;
}

}  // namespace

SkippingPage::SkippingPage(wxWindow* book, const TransferSettings& settings)
    : wxPanel(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER)
{
    wxBoxSizer* pageSizer = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* content = new wxBoxSizer(wxVERTICAL);
    pageSizer->Add(content, 1, wxEXPAND | wxALL, kBorder);
    SetSizer(pageSizer);

    wxStaticBoxSizer* sent = new wxStaticBoxSizer(wxVERTICAL, this, _("Uploaded before:"));
    // The static box, not the page, is the parent of the controls inside it, as wxWidgets advises
    // for a wxStaticBoxSizer.
    wxWindow* sentBox = sent->GetStaticBox();
    content->Add(sent, 0, wxEXPAND | wxALL, kBorder);
    m_skipSentCheck = new wxCheckBox(sentBox, wxID_ANY, _("Skip files already uploaded unchanged"));
    m_skipSentCheck->SetValue(settings.skipSent);
    sent->Add(m_skipSentCheck, 0, wxALL, kBorder);
    sent->Add(new wxStaticText(sentBox, wxID_ANY,
                               _("Unchanged: the same path, size, modification and change time and the same file as\n"
                                 "when it went to the same server, share and folder.")),
              0, wxLEFT | wxRIGHT | wxBOTTOM, kBorder);
    wxBoxSizer* forgetRow = new wxBoxSizer(wxHORIZONTAL);
    m_forgetButton = new wxButton(sentBox, wxID_ANY, _("&Forget Uploaded Files"));
    m_forgetButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AskForget(); });
    forgetRow->Add(m_forgetButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    m_forgetNote = new wxStaticText(sentBox, wxID_ANY, _("Forgotten when you press OK."));
    m_forgetNote->Hide();
    forgetRow->Add(m_forgetNote, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    sent->Add(forgetRow, 0, wxALL, 0);

    wxStaticBoxSizer* names = new wxStaticBoxSizer(wxVERTICAL, this, _("Never upload:"));
    wxWindow* namesBox = names->GetStaticBox();
    content->Add(names, 0, wxEXPAND | wxALL, kBorder);
    wxStaticText* namesLabel = new wxStaticText(namesBox, wxID_ANY, _("Files and folders &named:"));
    names->Add(namesLabel, 0, wxLEFT | wxRIGHT | wxTOP, kBorder);
    wxBoxSizer* patternsRow = new wxBoxSizer(wxHORIZONTAL);
    m_excludeText = new wxTextCtrl(namesBox, wxID_ANY, settings.exclude, wxDefaultPosition, wxSize(320, -1));
    m_excludeText->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { JudgePatterns(); });
    patternsRow->Add(m_excludeText, 1, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    m_commonButton = new wxButton(namesBox, wxID_ANY, _("Add the &Common Ones"));
    m_commonButton->SetToolTip(wxString::FromUTF8(kCommonExcludes));
    m_commonButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AddCommon(); });
    patternsRow->Add(m_commonButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    names->Add(patternsRow, 0, wxEXPAND, 0);
    LinkLabel(*namesLabel, *m_excludeText);
    m_excludeNote = new wxStaticText(namesBox, wxID_ANY, wxString());
    m_excludeNote->SetForegroundColour(*wxRED);
    names->Add(m_excludeNote, 0, wxEXPAND | wxLEFT | wxRIGHT, kBorder);
    names->Add(new wxStaticText(namesBox, wxID_ANY,
                                _("Patterns such as *.part, ?, [...], apart by blanks or semicolons. They apply to\n"
                                  "what is found in an added folder, never to a file added by itself.")),
               0, wxALL, kBorder);
    // No wxEVT_TEXT reaches the handler for the stored patterns, so they are judged here once.
    // This needs m_excludeNote to exist, and it comes before Fit so that the page is measured with
    // the note as it will be seen.
    JudgePatterns();
    pageSizer->Fit(this);
}

bool SkippingPage::SkipSent() const
{
    return m_skipSentCheck->GetValue();
}

wxString SkippingPage::Exclude() const
{
    return m_excludeText->GetValue();
}

void SkippingPage::JudgePatterns()
{
    ExcludePatterns patterns;
    std::string reason;
    m_patternsUsable = ExcludePatterns::Parse(m_excludeText->GetValue().utf8_string(), &patterns, &reason);
    const wxString note = m_patternsUsable ? wxString() : wxString::FromUTF8(reason);
    // Spares a layout while typing changes neither the note's text nor its visibility. At the
    // first call the note is empty but still shown, so with usable patterns the test fails and the
    // note gets hidden.
    if (m_excludeNote->GetLabel() == note && m_excludeNote->IsShown() != m_patternsUsable)
        return;
    m_excludeNote->SetLabel(note);
    m_excludeNote->Show(!m_patternsUsable);
    Layout();
}

void SkippingPage::AddCommon()
{
    // Those not there yet, after what the user typed.
    wxString text = m_excludeText->GetValue();
    // With "a;b" in the field and "b c" to add, b is found and skipped, and c follows after a
    // blank: "a;b c". A text that already ends in a separator gets no extra blank.
    const std::set<wxString> there = WordsOf(text);
    wxStringTokenizer common(wxString::FromUTF8(kCommonExcludes), " ", wxTOKEN_STRTOK);
    while (common.HasMoreTokens()) {
        const wxString pattern = common.GetNextToken();
        if (there.count(pattern))
            continue;
        if (!text.empty() && !wxString(" \t;").Contains(text.Last()))
            text += " ";
        text += pattern;
    }
    // ChangeValue sends no wxEVT_TEXT, unlike SetValue, so the bound handler does not run and the
    // patterns are judged by a direct call.
    m_excludeText->ChangeValue(text);
    JudgePatterns();
}

void SkippingPage::AskForget()
{
    // Nothing on this page lowers the flag again, so one press is enough and the button is
    // disabled. The note took no room while hidden, hence the new layout.
    m_forgetAsked = true;
    m_forgetButton->Disable();
    m_forgetNote->Show();
    Layout();
}
