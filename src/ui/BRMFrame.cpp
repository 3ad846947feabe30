// The main frame's construction, layout and destruction. Its command handlers live
// in BRMFrameCommands.cpp; the run is drawn by its RunView.
#include "ui/BRMFrame.h"

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/aui/auibar.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "core/LogFormat.h"
#include "ui/AccessiblePeers.h"
#include "ui/ActivityLog.h"
#include "ui/BRMListCtrl.h"
#include "ui/CommandIds.h"
#include "ui/CommandTable.h"
#include "ui/DnDFile.h"
#include "ui/ListColumns.h"
#include "ui/WindowActivation.h"

wxBEGIN_EVENT_TABLE(BRMFrame, wxFrame)
    EVT_SIZE(BRMFrame::OnSize)
    EVT_MENU(wxID_EXIT, BRMFrame::OnQuit)
    EVT_MENU(wxID_ABOUT, BRMFrame::OnAbout)
    EVT_MENU(ID_MOVE_UP, BRMFrame::OnMoveUp)
    EVT_MENU(ID_MOVE_DOWN, BRMFrame::OnMoveDown)
    EVT_MENU(ID_RESET_ITEM, BRMFrame::OnResetItem)
    EVT_MENU(ID_RESET_ALL, BRMFrame::OnResetAll)
    EVT_MENU(ID_UPLOAD_FILES, BRMFrame::OnUploadFiles)
    EVT_MENU(ID_UPLOAD_DIRECTORY, BRMFrame::OnUploadDirectory)
    EVT_MENU(ID_DELETE_ITEM, BRMFrame::OnDeleteItem)
    EVT_MENU(ID_DELETE_ALL, BRMFrame::OnDeleteAll)
    EVT_MENU(ID_DELETE_COMPLETED, BRMFrame::OnDeleteCompleted)
    EVT_MENU(ID_PREFERENCES, BRMFrame::OnPreferences)
    EVT_MENU(ID_UPLOAD_NOW, BRMFrame::OnUploadNow)
    EVT_MENU(ID_STOP_UPLOAD, BRMFrame::OnStopUpload)
wxEND_EVENT_TABLE()

namespace {

void AppendCommand(wxMenu* menu, const CommandInfo& info)
{
    wxMenuItem* item = menu->Append(info.id, MenuItemLabel(info), wxString());
    wxAcceleratorEntry extra;
    if (info.extraAccel && extra.FromString(info.extraAccel))
        item->AddExtraAccel(extra);
}

wxMenu* BuildMenu(const MenuInfo& info)
{
    auto* menu = new wxMenu;
    for (int id : info.items) {
        if (id == kSeparator)
            menu->AppendSeparator();
        else
            AppendCommand(menu, *FindCommand(id));
    }
    return menu;
}

}  // namespace

namespace {

// The engine of a frame built without one: no job can be started.
class NoUploadStarter : public UploadStarter {
public:
    std::unique_ptr<UploadJob> StartUpload(const std::string&, const wxString&, const std::string&,
                                           std::function<void()>) override
    {
        return nullptr;
    }
};

}  // namespace

BRMFrame::BRMFrame(const wxString& title, std::unique_ptr<UploadStarter> starter, RunTiming timing)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame"),
      m_uploads(std::make_unique<UploadList>([] { wxWakeUpIdle(); })), m_mgr(nullptr, wxAUI_MGR_DEFAULT), m_timing(timing),
      m_starter(starter ? std::move(starter) : std::make_unique<NoUploadStarter>())
{
    m_mgr.SetManagedWindow(this);
    m_activation = std::make_unique<WindowActivation>(*this);

    if (wxSystemSettings::GetScreenType() > wxSYS_SCREEN_SMALL)
        SetSize(800, 600);

    // The list's small images in both densities; the toolkit makes the image list of
    // the size the screen needs.
    m_listImages.push_back(SmallIcons());
    SetIcons(VelmorIcons());

    auto* menuBar = new wxMenuBar;
    for (const MenuInfo& info : MenuLayout())
        menuBar->Append(BuildMenu(info), wxGetTranslation(info.title));
    SetMenuBar(menuBar);

    m_toolBar = new wxAuiToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);
    m_toolBar->SetToolBitmapSize(wxSize(16, 16));
    for (int id : ToolbarLayout()) {
        if (id == kSeparator) {
            m_toolBar->AddSeparator();
            continue;
        }
        const CommandInfo* info = FindCommand(id);
        m_toolBar->AddTool(id, wxGetTranslation(info->toolLabel), CommandImages(id), wxGetTranslation(info->tooltip),
                           wxITEM_NORMAL);
    }
    m_toolBar->Realize();

    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    m_log = new wxTextCtrl(m_panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                           wxTE_MULTILINE | wxSUNKEN_BORDER, wxDefaultValidator, "text");
    m_activityLog = std::make_unique<ActivityLog>(m_log);
    // The toolkit's own diagnostics go into the log pane while the frame exists.
    m_previousLog = wxLog::SetActiveTarget(new wxLogTextCtrl(m_log));

    m_mgr.AddPane(m_panel, wxAuiPaneInfo().Name("clientcontent").CenterPane().PaneBorder(false));
    m_mgr.AddPane(m_toolBar, wxAuiPaneInfo()
                                 .Name("toolbar")
                                 .Caption(_("Brindlemoor Client Toolbar"))
                                 .ToolbarPane()
                                 .Top()
                                 .LeftDockable(false)
                                 .RightDockable(false)
                                 .BottomDockable(false)
                                 .GripperTop());

    CreateClientArea();

    CreateStatusBar(2, wxSTB_DEFAULT_STYLE, 0, "status_line");
    m_mgr.Update();

    // What screen readers read of the windows the toolkit draws itself, and the
    // keyboard's way through the frame: the list, then the log. The toolbar takes no
    // focus (every tool is also a menu item, with its key).
    ExposeToolBar(*m_toolBar);
    ExposeStatusBar(*GetStatusBar());
    NameAccessible(*m_log, _("Activity log"));
    m_toolBar->SetCanFocus(false);
    m_list->MoveBeforeInTabOrder(m_log);

    Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
        m_defaultAttributes.reset();
        event.Skip();
    });

    // The about box shows a PNG picture.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
}

wxVisualAttributes BRMFrame::GetDefaultAttributes() const
{
    if (!m_defaultAttributes)
        m_defaultAttributes = wxFrame::GetDefaultAttributes();
    return *m_defaultAttributes;
}

void BRMFrame::ComeForward(const std::string& token)
{
    m_activation->Request(token);
}

void BRMFrame::ComeForwardForPath()
{
    m_activation->RequestForPath();
}

void BRMFrame::ShowWatching(int folders)
{
    wxStatusBar* bar = GetStatusBar();
    if (!bar)
        return;
    if (folders < 0) {
        if (bar->GetFieldsCount() != 2)
            bar->SetFieldsCount(2);
        return;
    }
    if (bar->GetFieldsCount() != 3) {
        // The first two as they were; the third as wide as its text needs.
        const int widths[] = {-1, -1, bar->GetTextExtent(wxString::Format(_("Watching %d folder(s)"), 10000)).x + 16};
        bar->SetFieldsCount(3, widths);
    }
    bar->SetStatusText(wxString::Format(_("Watching %d folder(s)"), folders), 2);
}

void BRMFrame::CreateClientArea()
{
    m_list = new BRMListCtrl(*m_uploads, m_panel, ID_UPLOAD_LIST, wxDefaultPosition, wxDefaultSize,
                             wxLC_REPORT | wxLC_EDIT_LABELS | wxLC_SINGLE_SEL | wxSUNKEN_BORDER);
    m_run = std::make_unique<RunView>(*this, *m_list, *m_activityLog, m_timing);
    m_scheduler = std::make_unique<UploadScheduler>(m_uploads->Queue(), *m_starter, *m_run);
    m_run->Attach(*m_scheduler);
    m_uploads->SetLogLine([this](const wxString& line) { m_activityLog->WriteLine(line); });
    m_list->SetEditRules([this](ItemId item) { return m_scheduler->IsSending(item); },
                         [this](LogMsg why, const wxString& path) {
                             if (path.empty())
                                 m_activityLog->Write(why);
                             else
                                 m_activityLog->Write(why, path);
                         });
    m_list->SetDropTarget(new DnDFile(m_list));
    m_list->SetupColumns(m_listImages);
    KeepStatusInView(*m_list, COL_PATH, COL_STATUS);
    ExposeListAsTable(*m_list, AccessibleTable{_("Upload list"),
                                               {_("Path"), _("Status")},
                                               [this] { return m_list->RowCount(); },
                                               [this](long row, int column) {
                                                   return EscapeControls(m_list->GetCellText(row, column));
                                               }});
    LayoutClientArea();
    m_log->Clear();
}

void BRMFrame::LayoutClientArea()
{
    if (!m_log)
        return;
    int w = 0;
    int h = 0;
    GetClientSize(&w, &h);
    const int listHeight = (2 * h) / 3;
    m_list->SetSize(0, 0, w, listHeight, wxSIZE_AUTO);
    m_log->SetSize(0, listHeight + 1, w, h - listHeight - 28, wxSIZE_AUTO);
}

void BRMFrame::OnSize(wxSizeEvent& event)
{
    LayoutClientArea();
    event.Skip();
}

BRMFrame::~BRMFrame()
{
    // The scheduler goes first, cutting off every upload still running and releasing
    // its job: the workers must not outlive what they use (the run's view among them),
    // and closing must not wait for a transfer. Then the view stops its clocks.
    m_scheduler.reset();
    m_run.reset();
    m_activation.reset();
    // What the toolkit says once the frame is gone (the settings store or the instance
    // check on the way out) goes to standard error when nothing was there before: left
    // to itself, the toolkit would make a target that opens a window to show it, after
    // there is no longer an application to show it in.
    delete wxLog::SetActiveTarget(m_previousLog ? m_previousLog : new wxLogStderr);
    delete m_list;
    m_list = nullptr;
    m_log = nullptr;  // goes with the panel
    delete m_panel;
    m_panel = nullptr;
    m_mgr.UnInit();
}
