#pragma once

#include <wx/panel.h>

#include "config/RunSettings.h"

class wxButton;
class wxCheckBox;
class wxStaticText;
class wxTextCtrl;

// The Preferences page of what is not uploaded: files uploaded before and unchanged
// since ("[Transfer] SkipSent"), the names a walk leaves out ("[Transfer] Exclude",
// with the common ones a click away), and the button that forgets what was uploaded.
// It writes nothing and forgets nothing itself: the dialog's OK does (RunPreferences).
class SkippingPage : public wxPanel {
public:
    SkippingPage(wxWindow* book, const TransferSettings& settings);

    bool SkipSent() const;
    // The patterns as typed.
    wxString Exclude() const;
    // Whether the patterns as typed can be used; when not, the line under the field
    // says why.
    bool PatternsUsable() const { return m_patternsUsable; }
    // Forget was pressed: the ledger is cleared once OK is.
    bool ForgetAsked() const { return m_forgetAsked; }

    wxCheckBox* GetSkipSentCheck() const { return m_skipSentCheck; }
    wxTextCtrl* GetExcludeText() const { return m_excludeText; }
    wxButton* GetCommonButton() const { return m_commonButton; }
    // The line under the field: shown while a pattern cannot be used.
    wxStaticText* GetExcludeNote() const { return m_excludeNote; }
    wxButton* GetForgetButton() const { return m_forgetButton; }
    wxStaticText* GetForgetNote() const { return m_forgetNote; }

private:
    void JudgePatterns();
    void AddCommon();
    void AskForget();

    wxCheckBox* m_skipSentCheck = nullptr;
    wxTextCtrl* m_excludeText = nullptr;
    wxButton* m_commonButton = nullptr;
    wxStaticText* m_excludeNote = nullptr;
    wxButton* m_forgetButton = nullptr;
    wxStaticText* m_forgetNote = nullptr;
    bool m_patternsUsable = true;
    bool m_forgetAsked = false;
};
