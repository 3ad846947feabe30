/*
 * Shows the stored settings in a tabbed dialog and saves what the user confirms. The constructor
 * loads the settings groups and hands them to page builders, which fill controls kept in member
 * pointers; two further pages are classes of their own. After OK, the getters read those controls
 * back into fresh settings objects, and RunPreferences passes these to a single save. Nothing is
 * written while the dialog is open, so Cancel only has to skip that last step. The getters need
 * the controls alive, so they run before the dialog object goes out of scope.
 */
#include "ui/SettingsDialog.h"

#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "ui/AccessiblePeers.h"
#include "ui/SkippingPage.h"
#include "ui/WatchPage.h"

wxIMPLEMENT_CLASS(SettingsDialog, wxPropertySheetDialog);

// The table is empty: the one handler set up here, for the rate limit's tick, is attached with
// Bind.
wxBEGIN_EVENT_TABLE(SettingsDialog, wxPropertySheetDialog)
wxEND_EVENT_TABLE()

namespace {

constexpr int kBorder = 5;

// Makes a page with an outer sizer for the margin and an inner one, returned through `content`,
// for the caller to fill. The page belongs to `book` as its parent, so callers never delete it. It
// has no useful size yet; each caller fits it once its controls are in.
wxPanel* NewPage(wxWindow* book, wxBoxSizer** content)
{
    wxPanel* page = new wxPanel(book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    wxBoxSizer* pageSizer = new wxBoxSizer(wxVERTICAL);
    *content = new wxBoxSizer(wxVERTICAL);
    // Expanding, the content is centred by nature; the toolkit rejects an
    // explicit centring flag beside wxEXPAND.
    pageSizer->Add(*content, 1, wxEXPAND | wxALL, kBorder);
    // Proportion 0 keeps this spacer at 5 pixels, while the content above takes the spare height.
    pageSizer->Add(5, 5, 0, 0, 0);
    page->SetSizer(pageSizer);
    return page;
}

}  // namespace

// Builds the dialog in two steps: the base is default-constructed and Create makes the window, so
// that the extra styles can be set in between. The pages are made before they are added, and the
// final layout comes last because it measures all of them.
SettingsDialog::SettingsDialog(wxWindow* parent)
{
    // Set before Create, as the context help style has to be there when the window is made. The
    // recursive style makes the base class's validation reach controls nested inside the pages.
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY | wxWS_EX_CONTEXTHELP);
    Create(parent, wxID_ANY, _("Preferences"), wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    CreateButtons(wxOK | wxCANCEL);

    // The book exists only once Create has run.
    wxBookCtrlBase* book = GetBookCtrl();
    book->SetImageList(nullptr);

    // Without a configuration object the fields show the defaults; OK then
    // writes nothing, as the save finds no object either.
    const ConnectionSettings settings = LoadConnectionSettings();
    wxPanel* network = CreateNetworkPage(book, settings);
    wxPanel* user = CreateUserPage(book, settings);
    wxPanel* transfer = CreateTransferPage(book, LoadTransferSettings());
    wxPanel* desktop = CreateDesktopPage(book, LoadDesktopSettings());
    wxPanel* queue = CreateQueuePage(book, LoadQueueSettings());
    // This page shows the part of the transfer settings that the Transfer page leaves out;
    // GetTransferSettings puts the two parts together again. The pointer is kept for that and for
    // Validate, while the book owns the window.
    m_skippingPage = new SkippingPage(book, LoadTransferSettings());
    book->AddPage(network, _("Network"), true);
    book->AddPage(user, _("User"), false);
    book->AddPage(transfer, _("Transfer"), false);
    book->AddPage(desktop, _("Desktop"), false);
    book->AddPage(queue, _("Queue"), false);
    book->AddPage(m_skippingPage, _("Skipping"), false);
    m_watchPage = new WatchPage(book, LoadWatchSettings());
    book->AddPage(m_watchPage, _("Watched folders"), false);

    LayoutDialog(wxBOTH);  // fit, that size as the minimum, centred on the parent
}

// Builds the page for the mode, host and port. It also records the stored port in m_storedPort,
// which GetSettings needs to tell an untouched invalid port from a new one.
wxPanel* SettingsDialog::CreateNetworkPage(wxWindow* book, const ConnectionSettings& settings)
{
    wxBoxSizer* content = nullptr;
    wxPanel* page = NewPage(book, &content);

    // The order matters: an entry's index is the commMode value, 0 for HTTP and 1 for HTTPS, both
    // here and in GetSettings.
    const wxString modes[] = {_("&HTTP"), _("&HTTPS")};
    m_modeRadio = new wxRadioBox(page, ID_COMM_MODE, _("&Communication mode:"), wxDefaultPosition, wxDefaultSize,
                                 WXSIZEOF(modes), modes, 0, wxRA_SPECIFY_COLS);
    // HTTP is the fallback. A stored mode such as 7 fails the test below and leaves this
    // selection, rather than passing the control an index it does not have.
    m_modeRadio->SetSelection(0);
    if (settings.commMode == 0 || settings.commMode == 1)
        m_modeRadio->SetSelection(settings.commMode);
    content->Add(m_modeRadio, 0, wxEXPAND | wxALL, kBorder);

    wxStaticBoxSizer* server = new wxStaticBoxSizer(wxVERTICAL, page, _("Velmor Server:"));
    wxWindow* box = server->GetStaticBox();
    content->Add(server, 0, wxEXPAND | wxALL, kBorder);

    wxStaticText* hostLabel = new wxStaticText(box, wxID_ANY, _("&Host:"));
    m_hostText = new wxTextCtrl(box, wxID_ANY, settings.host, wxDefaultPosition, wxSize(300, 20), 0);
    wxBoxSizer* hostRow = new wxBoxSizer(wxHORIZONTAL);
    hostRow->Add(hostLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    // With proportion 1 this spacer takes the row's spare width and pushes the field to the right
    // edge, so fields of the same width line up under each other.
    hostRow->Add(5, 5, 1, 0, 0);
    hostRow->Add(m_hostText, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    server->Add(hostRow, 0, wxEXPAND | wxALL, kBorder);
    LinkLabel(*hostLabel, *m_hostText);

    wxStaticText* portLabel = new wxStaticText(box, wxID_ANY, _("&Port:"));
    // A stored port no connection can use is not shown as some other number (the
    // control would bring it into its range): the field starts empty and a note
    // below names the stored value.
    m_storedPort = settings.port;
    // Decides three things below: the number the field starts with, whether it is cleared, and
    // whether the note is made.
    const bool portValid = IsValidPort(settings.port);
    m_portSpin =
        new wxSpinCtrl(box, ID_PORT, portValid ? wxString::Format("%d", settings.port) : wxString(), wxDefaultPosition,
                       wxSize(80, -1), wxSP_ARROW_KEYS, 0, 65535, portValid ? settings.port : 0);
    // The constructor was given 0 as its number, so the text is cleared again to leave the field
    // empty instead of showing 0.
    if (!portValid)
        m_portSpin->SetValue(wxString());
    // 80 pixels hold the number, but GTK 3 draws both arrow buttons beside it: widen
    // the field where the platform needs more, so that "+" is not cut off.
    const wxSize needed = m_portSpin->GetSizeFromTextSize(m_portSpin->GetTextExtent("65535").x);
    // The width only grows: if the text and arrows need 110 pixels the field gets 110, and if they
    // need 70 it stays at 80. The minimum size is set as well, since the sizer would otherwise lay
    // the field out at its earlier width.
    if (needed.x > 80) {
        m_portSpin->SetMinSize(wxSize(needed.x, -1));
        m_portSpin->SetSize(wxSize(needed.x, -1));
    }
    wxBoxSizer* portRow = new wxBoxSizer(wxHORIZONTAL);
    portRow->Add(portLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    portRow->Add(5, 5, 1, 0, 0);
    portRow->Add(m_portSpin, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    server->Add(portRow, 0, wxEXPAND | wxLEFT | wxRIGHT, kBorder);
    LinkLabel(*portLabel, *m_portSpin);
    // m_portNote is assigned only on this path, so code that uses it has to allow for a valid
    // stored port.
    if (!portValid) {
        m_portNote = new wxStaticText(box, wxID_ANY,
                                      wxString::Format(_("Stored port %d is not valid (1-65535)"), settings.port));
        m_portNote->SetForegroundColour(*wxRED);
        server->Add(m_portNote, 0, wxALIGN_RIGHT | wxALL, kBorder);
    }

    page->GetSizer()->Fit(page);
    return page;
}

// Builds the page for the user, password and share. The labels and fields are created first and
// placed by the loop afterwards, because tab order follows creation and not position in the sizer.
wxPanel* SettingsDialog::CreateUserPage(wxWindow* book, const ConnectionSettings& settings)
{
    wxBoxSizer* content = nullptr;
    wxPanel* page = NewPage(book, &content);

    wxStaticBoxSizer* share = new wxStaticBoxSizer(wxVERTICAL, page, _("Share Details:"));
    wxWindow* box = share->GetStaticBox();
    content->Add(share, 0, wxEXPAND | wxALL, kBorder);

    // Labels before their fields, so tab order follows the fields.
    wxStaticText* userLabel = new wxStaticText(box, wxID_ANY, _("&User:"));
    m_userText = new wxTextCtrl(box, wxID_ANY, settings.user, wxDefaultPosition, wxSize(200, 20), 0);
    wxStaticText* passwordLabel = new wxStaticText(box, wxID_ANY, _("&Password:"));
    m_passwordText =
        new wxTextCtrl(box, wxID_ANY, settings.password, wxDefaultPosition, wxSize(200, 20), wxTE_PASSWORD);
    wxStaticText* shareLabel = new wxStaticText(box, wxID_ANY, _("&Share:"));
    m_shareText = new wxTextCtrl(box, wxID_ANY, settings.share, wxDefaultPosition, wxSize(200, 20), 0);

    const struct {
        wxStaticText* label;
        wxTextCtrl* field;
    } rows[] = {{userLabel, m_userText}, {passwordLabel, m_passwordText}, {shareLabel, m_shareText}};
    // One row per pair, with the same stretching spacer as on the Network page.
    for (const auto& r : rows) {
        wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(r.label, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
        row->Add(5, 5, 1, 0, 0);
        row->Add(r.field, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
        share->Add(row, 0, wxEXPAND | wxALL, kBorder);
        LinkLabel(*r.label, *r.field);
    }

    page->GetSizer()->Fit(page);
    return page;
}

// Builds the page for the number of files at once and the rate limit. A stored rate of 0 means no
// limit and is shown as an unticked box; GetTransferSettings turns the unticked box back into 0.
wxPanel* SettingsDialog::CreateTransferPage(wxWindow* book, const TransferSettings& settings)
{
    wxBoxSizer* content = nullptr;
    wxPanel* page = NewPage(book, &content);

    wxStaticBoxSizer* files = new wxStaticBoxSizer(wxVERTICAL, page, _("Sending:"));
    wxWindow* box = files->GetStaticBox();
    content->Add(files, 0, wxEXPAND | wxALL, kBorder);

    wxStaticText* atOnceLabel = new wxStaticText(box, wxID_ANY, _("&Files at once:"));
    m_filesAtOnceSpin = new wxSpinCtrl(box, wxID_ANY, wxString::Format("%d", settings.filesAtOnce), wxDefaultPosition,
                                       wxDefaultSize, wxSP_ARROW_KEYS, TransferSettings::kMinFilesAtOnce,
                                       TransferSettings::kMaxFilesAtOnce, settings.filesAtOnce);
    wxBoxSizer* atOnceRow = new wxBoxSizer(wxHORIZONTAL);
    atOnceRow->Add(atOnceLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    atOnceRow->Add(5, 5, 1, 0, 0);
    atOnceRow->Add(m_filesAtOnceSpin, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    files->Add(atOnceRow, 0, wxEXPAND | wxALL, kBorder);
    LinkLabel(*atOnceLabel, *m_filesAtOnceSpin);
    files->Add(new wxStaticText(box, wxID_ANY, _("With 1, files go one at a time, in the list's order exactly.")), 0,
               wxLEFT | wxRIGHT | wxBOTTOM, kBorder);

    // A tick and a number, rather than a number where 0 means something else: the
    // tick says plainly whether there is a limit at all. Unticked, the number stays
    // as it was for the next time.
    const bool limited = settings.maxRateKiBs > 0;
    m_rateLimitCheck = new wxCheckBox(box, wxID_ANY, _("&Limit the upload rate to"));
    m_rateLimitCheck->SetValue(limited);
    // A stored 512 shows as 512 with the box ticked. A stored 0 shows 1024 with the box unticked,
    // because the field's range starts at 1 and it needs some number to offer.
    const int shownRate = limited ? settings.maxRateKiBs : 1024;
    m_rateLimitSpin = new wxSpinCtrl(box, wxID_ANY, wxString::Format("%d", shownRate), wxDefaultPosition, wxDefaultSize,
                                     wxSP_ARROW_KEYS, 1, TransferSettings::kMaxRateKiBs, shownRate);
    // Measured from a seven-digit text, so that long rates are not cut off beside the arrows.
    m_rateLimitSpin->SetMinSize(m_rateLimitSpin->GetSizeFromTextSize(m_rateLimitSpin->GetTextExtent("1048576").x));
    // Needed as well as the handler below: setting the tick from code sends no event, so the first
    // state has to be applied by hand.
    m_rateLimitSpin->Enable(limited);
    m_rateLimitCheck->Bind(wxEVT_CHECKBOX,
                           [this](wxCommandEvent& event) { m_rateLimitSpin->Enable(event.IsChecked()); });
    wxBoxSizer* rateRow = new wxBoxSizer(wxHORIZONTAL);
    rateRow->Add(m_rateLimitCheck, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    rateRow->Add(5, 5, 1, 0, 0);
    rateRow->Add(m_rateLimitSpin, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, kBorder);
    rateRow->Add(new wxStaticText(box, wxID_ANY, _("KiB/s")), 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    files->Add(rateRow, 0, wxEXPAND | wxALL, kBorder);
    // The number stands between the tick's text and its unit: it is read as both.
    NameAccessible(*m_rateLimitSpin, LabelName(m_rateLimitCheck->GetLabel()) + " (" + _("KiB/s") + ")");

    page->GetSizer()->Fit(page);
    return page;
}

wxPanel* SettingsDialog::CreateDesktopPage(wxWindow* book, const DesktopSettings& settings)
{
    wxBoxSizer* content = nullptr;
    wxPanel* page = NewPage(book, &content);

    wxStaticBoxSizer* notices = new wxStaticBoxSizer(wxVERTICAL, page, _("Notifications:"));
    content->Add(notices, 0, wxEXPAND | wxALL, kBorder);
    m_notifyCheck = new wxCheckBox(notices->GetStaticBox(), wxID_ANY, _("&Tell me when a long upload ends"));
    m_notifyCheck->SetValue(settings.notify);
    notices->Add(m_notifyCheck, 0, wxALL, kBorder);

    page->GetSizer()->Fit(page);
    return page;
}

wxPanel* SettingsDialog::CreateQueuePage(wxWindow* book, const QueueSettings& settings)
{
    wxBoxSizer* content = nullptr;
    wxPanel* page = NewPage(book, &content);
    m_keepListCheck = new wxCheckBox(page, wxID_ANY, _("Keep the upload list when the program closes"));
    m_keepListCheck->SetValue(settings.keepList);
    content->Add(m_keepListCheck, 0, wxALL, kBorder);
    page->GetSizer()->Fit(page);
    return page;
}

// Reads the Network and User pages into a new object. It changes nothing in the dialog and does no
// saving.
ConnectionSettings SettingsDialog::GetSettings() const
{
    ConnectionSettings settings;
    settings.commMode = m_modeRadio->GetSelection() == 1 ? 1 : 0;
    settings.host = m_hostText->GetValue();
    // The control's own reading, always within 0 to 65535: it refuses letters
    // as they are typed, brings a number out of range to the nearer bound and
    // reads a cleared field as 0. Over a stored port that is not valid, 0 (the
    // field left empty) gives no new port: the stored value stays, as the note shows.
    settings.port = m_portSpin->GetValue();
    // With 70000 stored and the field left empty, the control reads 0 and 70000 is returned, so
    // changing only the host does not alter the port. If the user types 8080, the test fails at
    // the first condition and 8080 is returned.
    if (settings.port == 0 && !IsValidPort(m_storedPort))
        settings.port = m_storedPort;
    settings.user = m_userText->GetValue();
    settings.password = m_passwordText->GetValue();
    settings.share = m_shareText->GetValue();
    return settings;
}

// Gathers one settings object from two pages: the first two values come from the Transfer page,
// the last two from the Skipping page.
TransferSettings SettingsDialog::GetTransferSettings() const
{
    TransferSettings settings;
    settings.filesAtOnce = m_filesAtOnceSpin->GetValue();
    // A disabled field still holds its number, so the tick decides: ticked with 512 gives 512,
    // unticked with 512 gives 0.
    settings.maxRateKiBs = m_rateLimitCheck->GetValue() ? m_rateLimitSpin->GetValue() : 0;
    settings.skipSent = m_skippingPage->SkipSent();
    settings.exclude = m_skippingPage->Exclude();
    return settings;
}

DesktopSettings SettingsDialog::GetDesktopSettings() const
{
    DesktopSettings settings;
    settings.notify = m_notifyCheck->GetValue();
    return settings;
}

QueueSettings SettingsDialog::GetQueueSettings() const
{
    QueueSettings settings;
    settings.keepList = m_keepListCheck->GetValue();
    return settings;
}

// The toolkit calls this when OK is pressed, and a false result keeps the dialog open. The exclude
// patterns are checked first; the base class then runs the validators of the controls.
bool SettingsDialog::Validate()
{
    if (!m_skippingPage->PatternsUsable()) {
        // The line under the field says why; the user sees it where it is.
        wxBookCtrlBase* book = GetBookCtrl();
        // The page is brought to the front before the focus is set, as a field on a hidden page
        // cannot take it. FindPage finds an index here because the constructor added this page to
        // the book.
        book->SetSelection(static_cast<size_t>(book->FindPage(m_skippingPage)));
        m_skippingPage->GetExcludeText()->SetFocus();
        return false;
    }
    return wxPropertySheetDialog::Validate();
}

// Runs the dialog and saves on OK. `forgetSent` may be null; otherwise it is always written, and
// is true only if the user confirmed the dialog with that request made. On Cancel nothing is saved
// and a default SaveResult is returned.
SaveResult RunPreferences(wxWindow* parent, bool* forgetSent)
{
    if (forgetSent)
        *forgetSent = false;
    SettingsDialog dialog(parent);
    if (dialog.ShowModal() != wxID_OK)
        return SaveResult();
    // Reported before the save and whatever its outcome, so the caller can see the request even
    // when the settings could not be written.
    if (forgetSent)
        *forgetSent = dialog.GetSkippingPage()->ForgetAsked();
    // Held in a local because the save takes its address; it has to last until that call returns.
    const WatchSettings watch = dialog.GetWatchPage()->Settings();
    return SaveSettings(dialog.GetSettings(), dialog.GetTransferSettings(), dialog.GetDesktopSettings(),
                        dialog.GetQueueSettings(), &watch);
}
