#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include <wx/app.h>
#include <wx/aui/auibar.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/statusbr.h>
#include <wx/stockitem.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "FrameFixture.h"
#include "ui/ActivityLog.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"
#include "ui/BRMTimer.h"
#include "ui/CommandIds.h"
#include "ui/CommandTable.h"
#include "ui/ListColumns.h"
#include "ui/MainLoopWake.h"
#include "ui/RedrawThrottle.h"

namespace {

using Frame = FrameFixture;

TEST_F(Frame, MenusComeFromTheCommandTable)
{
    wxMenuBar* bar = m_frame->GetMenuBar();
    const std::vector<MenuInfo>& layout = MenuLayout();
    ASSERT_EQ(bar->GetMenuCount(), layout.size());
    for (size_t m = 0; m < layout.size(); ++m) {
        EXPECT_EQ(bar->GetMenuLabel(m), layout[m].title);
        wxMenu* menu = bar->GetMenu(m);
        ASSERT_EQ(menu->GetMenuItemCount(), layout[m].items.size()) << layout[m].title;
        for (size_t i = 0; i < layout[m].items.size(); ++i) {
            const wxMenuItem* item = menu->FindItemByPosition(i);
            const int id = layout[m].items[i];
            if (id == kSeparator) {
                EXPECT_TRUE(item->IsSeparator());
                continue;
            }
            EXPECT_EQ(item->GetId(), id);
            // The label as the table gives it, with a mnemonic marked where it has none:
            // the text shown is the table's.
            EXPECT_EQ(item->GetItemLabel(), MenuItemLabel(*FindCommand(id)));
            EXPECT_EQ(item->GetItemLabelText(), wxStripMenuCodes(FindCommand(id)->menuLabel));
            // We give no help texts; for its stock identifiers (Exit, About) the toolkit
            // puts in its own.
            if (!wxIsStockID(static_cast<wxWindowID>(id))) {
                EXPECT_TRUE(item->GetHelp().empty()) << item->GetHelp();
            }
        }
    }
    // A few rows spelled out, so that the table itself is held to the texts.
    EXPECT_EQ(bar->FindItem(wxID_EXIT)->GetItemLabel(), "E&xit\tAlt-X");
    EXPECT_EQ(FindCommand(ID_PREFERENCES)->menuLabel, wxString("Preferences\tCtrl-P"));
    EXPECT_EQ(bar->FindItem(ID_PREFERENCES)->GetItemLabel(), "&Preferences\tCtrl-P");
    EXPECT_EQ(bar->FindItem(ID_DELETE_COMPLETED)->GetItemLabel(), "Delete &Completed Items");
}

TEST_F(Frame, EveryMenuItemHasAMnemonicOfItsOwnInItsMenu)
{
    wxMenuBar* bar = m_frame->GetMenuBar();
    for (size_t m = 0; m < bar->GetMenuCount(); ++m) {
        std::set<wxUniChar> letters;
        for (const wxMenuItem* item : bar->GetMenu(m)->GetMenuItems()) {
            if (item->IsSeparator())
                continue;
            const wxString text = item->GetItemLabel().BeforeFirst('\t');
            const int amp = text.Find('&');
            ASSERT_NE(amp, wxNOT_FOUND) << text;
            ASSERT_LT(size_t(amp + 1), text.length()) << text;
            EXPECT_TRUE(letters.insert(wxToupper(text[amp + 1])).second) << "the mnemonic of " << text << " is taken";
        }
    }
}

TEST_F(Frame, TheKeyboardGoesFromTheListToTheLog)
{
    // The panel's children in tab order: as they stand on the screen, top first.
    std::vector<wxWindow*> order;
    for (wxWindow* child : m_list->GetParent()->GetChildren())
        if (child->AcceptsFocusFromKeyboard())
            order.push_back(child);
    EXPECT_EQ(order, (std::vector<wxWindow*>{m_list, m_frame->GetLog()}));
    // That the toolbar is no stop (the first focus is the list's) is read over the
    // accessibility bus, by tests/e2e/accessibility_tree.py.
}

TEST_F(Frame, ToolbarComesFromTheCommandTable)
{
    wxAuiToolBar* bar = m_frame->GetAuiToolBar();
    const std::vector<int>& layout = ToolbarLayout();
    ASSERT_EQ(bar->GetToolCount(), static_cast<int>(layout.size()));
    const std::map<int, int> colours = {{1, 32}, {2, 32}, {3, 32}, {4, 31}, {5, 12},
                                        {6, 12}, {7, 32}, {8, 35}, {9, 32}};
    for (size_t i = 0; i < layout.size(); ++i) {
        wxAuiToolBarItem* tool = bar->FindToolByIndex(static_cast<int>(i));
        if (layout[i] == kSeparator) {
            EXPECT_EQ(tool->GetKind(), wxITEM_SEPARATOR);
            continue;
        }
        const CommandInfo* info = FindCommand(layout[i]);
        EXPECT_EQ(tool->GetId(), info->id);
        EXPECT_EQ(tool->GetKind(), wxITEM_NORMAL);
        EXPECT_EQ(tool->GetLabel(), info->toolLabel);
        EXPECT_EQ(bar->GetToolShortHelp(info->id), info->tooltip);
        EXPECT_TRUE(tool->GetLongHelp().empty());
        EXPECT_EQ(tool->GetBitmapBundle().GetDefaultSize(), wxSize(16, 16));
        // Our XPM: 16 x 16, one character a pixel, the table's colour count, one "None".
        int w = 0, h = 0, n = 0, cpp = 0;
        ASSERT_EQ(std::sscanf(info->image[0], "%d %d %d %d", &w, &h, &n, &cpp), 4);
        EXPECT_EQ(wxSize(w, h), wxSize(16, 16));
        EXPECT_EQ(cpp, 1);
        EXPECT_EQ(n, colours.at(info->imageNumber)) << info->toolLabel;
        int transparent = 0;
        for (int c = 1; c <= n; ++c)
            transparent += wxString(info->image[c]).EndsWith(" None");
        EXPECT_EQ(transparent, 1);
    }
    EXPECT_EQ(bar->GetToolShortHelp(ID_PREFERENCES), "Set Velmor Server Preferences");
    EXPECT_EQ(bar->GetToolShortHelp(ID_RESET_ITEM), "Reset Download Status");
    // Style 0: images only, labels are not drawn.
    EXPECT_FALSE(bar->HasFlag(wxAUI_TB_TEXT));
}

TEST_F(Frame, WindowsPanesAndIconsAreAsBuilt)
{
    EXPECT_EQ(m_frame->GetTitle(), "Velmor Brindlemoor Uploader");
    EXPECT_EQ(m_frame->GetName(), "frame");
    if (wxDisplay().GetGeometry().GetWidth() >= 800) {
        EXPECT_EQ(m_frame->GetSize(), wxSize(800, 600));
    }
    EXPECT_EQ(m_list->GetId(), ID_UPLOAD_LIST);
    EXPECT_EQ(m_list->GetName(), "listCtrl");
    EXPECT_EQ(m_list->GetParent()->GetName(), "panel");
    EXPECT_EQ(m_frame->GetLog()->GetName(), "text");
    EXPECT_EQ(m_frame->GetLog()->GetParent(), m_list->GetParent());
    EXPECT_TRUE(m_frame->GetLog()->IsMultiLine());
    EXPECT_TRUE(m_frame->GetLog()->IsEditable());
    EXPECT_EQ(m_list->GetTextColour(), wxColour(0, 0, 255));
    EXPECT_TRUE(m_list->HasFlag(wxLC_REPORT) && m_list->HasFlag(wxLC_EDIT_LABELS) && m_list->HasFlag(wxLC_SINGLE_SEL));
    ASSERT_EQ(m_list->GetColumnCount(), 3);
    const char* headers[] = {"Path", "Status", ""};
    const int widths[] = {550, 220, 0};
    for (int c = 0; c < 3; ++c) {
        wxListItem column;
        column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
        m_list->GetColumn(c, column);
        EXPECT_EQ(column.GetText(), headers[c]);
        EXPECT_EQ(m_list->GetColumnWidth(c), widths[c]);
    }
    wxStatusBar* status = m_frame->GetStatusBar();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetFieldsCount(), 2);
    EXPECT_EQ(status->GetName(), "status_line");

    wxAuiManager& mgr = m_frame->GetAuiManager();
    EXPECT_TRUE(mgr.GetPane("clientcontent").IsOk());
    EXPECT_EQ(mgr.GetPane("toolbar").caption, "Brindlemoor Client Toolbar");
    EXPECT_TRUE(mgr.GetPane("toolbar").IsToolbar());
    EXPECT_FALSE(mgr.GetPane("toolbar").IsLeftDockable());

    const wxIconBundle icons = m_frame->GetIcons();
    ASSERT_EQ(icons.GetIconCount(), 3u);
    for (int size : {16, 32, 256})
        EXPECT_EQ(icons.GetIconOfExactSize(size).GetWidth(), size);
    EXPECT_EQ(SmallIcon().GetWidth(), 16);
    EXPECT_FALSE(m_frame->GetTimer()->IsRunning());
}

// Watching folders adds a third field to the status bar, and only then; the run's two
// stay as they are.
TEST_F(Frame, TheStatusBarCountsWatchedFoldersOnlyWhileThereAreAny)
{
    wxStatusBar* status = m_frame->GetStatusBar();
    ASSERT_NE(status, nullptr);
    m_frame->SetStatusText("run", 0);
    m_frame->ShowWatching(2);
    ASSERT_EQ(status->GetFieldsCount(), 3);
    EXPECT_EQ(status->GetStatusText(2), "Watching 2 folder(s)");
    EXPECT_EQ(status->GetStatusText(0), "run");
    m_frame->ShowWatching(1);
    EXPECT_EQ(status->GetStatusText(2), "Watching 1 folder(s)");
    m_frame->ShowWatching(-1);
    EXPECT_EQ(status->GetFieldsCount(), 2);
    EXPECT_EQ(status->GetStatusText(0), "run");
}

TEST_F(Frame, TheFrameDrawsWithTheThemesColoursAndFont)
{
    // The frame keeps what the theme gave it: the same as any other frame's.
    wxFrame* plain = new wxFrame(nullptr, wxID_ANY, "plain");
    const wxVisualAttributes theme = plain->GetDefaultAttributes();
    for (int paint = 0; paint < 2; ++paint) {
        EXPECT_EQ(m_frame->GetBackgroundColour(), theme.colBg);
        EXPECT_EQ(m_frame->GetForegroundColour(), theme.colFg);
        EXPECT_EQ(m_frame->GetFont(), theme.font);
    }
    plain->Destroy();
}

TEST_F(Frame, AcceleratorsReachTheCommandsOfTheirMenuItems)
{
    struct Case {
        int key;
        int modifiers;
        int id;
    } cases[] = {
        {WXK_F2, wxMOD_NONE, ID_UPLOAD_NOW},   {WXK_F3, wxMOD_NONE, ID_STOP_UPLOAD},
        {WXK_F4, wxMOD_NONE, ID_UPLOAD_FILES}, {WXK_F5, wxMOD_NONE, ID_UPLOAD_DIRECTORY},
        {'p', wxMOD_CONTROL, ID_PREFERENCES},  {'x', wxMOD_ALT, wxID_EXIT},
        {'q', wxMOD_CONTROL, wxID_EXIT},
    };
    // Upload Now and Stop Upload are harmless on an empty list: let them through, and
    // their answers in the log show that the frame's own handlers ran.
    m_recorder->passOn = {ID_UPLOAD_NOW, ID_STOP_UPLOAD};
    ASSERT_TRUE(FocusList());
    wxUIActionSimulator sim;
    for (const Case& c : cases) {
        m_recorder->ids.clear();
        sim.Char(c.key, c.modifiers);
        EXPECT_TRUE(WaitFor([&] { return !m_recorder->ids.empty(); })) << c.id;
        EXPECT_EQ(m_recorder->ids, std::vector<int>{c.id});
    }
    const wxString log = m_frame->GetLog()->GetValue();
    EXPECT_TRUE(log.Contains("]: No files to upload.\n")) << log;
    EXPECT_TRUE(log.Contains("]: No active uploads.\n")) << log;
}

TEST_F(Frame, ToolsReachTheCommandsOfTheirMenuItems)
{
    wxAuiToolBar* bar = m_frame->GetAuiToolBar();
    wxUIActionSimulator sim;
    for (int id : ToolbarLayout()) {
        if (id == kSeparator)
            continue;
        m_recorder->ids.clear();
        const wxRect rect = bar->GetToolRect(id);
        const wxPoint centre = bar->ClientToScreen(rect.GetPosition() + rect.GetSize() / 2);
        sim.MouseMove(centre);
        WaitFor([&] { return wxGetMousePosition() == centre; }, std::chrono::milliseconds(1000));
        sim.MouseClick();
        EXPECT_TRUE(WaitFor([&] { return !m_recorder->ids.empty(); })) << id;
        EXPECT_EQ(m_recorder->ids, std::vector<int>{id});
    }
}

TEST_F(Frame, ListTakesTwoThirdsOfTheClientHeightAndTheLogTheRest)
{
    for (wxSize client : {wxSize(784, 542), wxSize(640, 481), wxSize(1000, 700)}) {
        m_frame->SetClientSize(client);
        ASSERT_TRUE(WaitFor([&] { return m_frame->GetClientSize() == client; })) << client.x << "x" << client.y;
        WaitFor([&] { return m_list->GetSize().x == client.x; }, std::chrono::milliseconds(1000));
        const int listHeight = (2 * client.y) / 3;
        EXPECT_EQ(m_list->GetRect(), wxRect(0, 0, client.x, listHeight));
        EXPECT_EQ(m_frame->GetLog()->GetRect(), wxRect(0, listHeight + 1, client.x, client.y - listHeight - 28));
    }
    // The worked example.
    m_frame->SetClientSize(784, 542);
    WaitFor([&] { return m_list->GetSize() == wxSize(784, 361); });
    EXPECT_EQ(m_frame->GetLog()->GetRect(), wxRect(0, 362, 784, 153));
}

TEST_F(Frame, InANarrowWindowThePathColumnGivesWaySoStatusStaysInView)
{
    const auto statusEnd = [&] { return m_list->GetColumnWidth(COL_PATH) + m_list->GetColumnWidth(COL_STATUS); };
    for (int width : {640, 500, 790}) {
        m_frame->SetClientSize(width, 480);
        ASSERT_TRUE(WaitFor([&] { return m_list->GetSize().x == width; })) << width;
        WaitFor([&] { return statusEnd() <= m_list->GetClientSize().x; }, std::chrono::milliseconds(1000));
        EXPECT_LE(statusEnd(), m_list->GetClientSize().x) << width;
        EXPECT_EQ(m_list->GetColumnWidth(COL_STATUS), 220) << width;
    }
    // Given room again, Path is back at its width.
    m_frame->SetClientSize(1000, 600);
    EXPECT_TRUE(WaitFor([&] { return m_list->GetColumnWidth(COL_PATH) == 550; }));
    // A width the user chose is the one it grows back to.
    m_list->SetColumnWidth(COL_PATH, 400);
    m_frame->SetClientSize(500, 480);
    ASSERT_TRUE(WaitFor([&] { return m_list->GetColumnWidth(COL_PATH) < 400; }));
    m_frame->SetClientSize(1000, 600);
    EXPECT_TRUE(WaitFor([&] { return m_list->GetColumnWidth(COL_PATH) == 400; }));
    EXPECT_EQ(PathColumnWidth(550, 220, 200), 120) << "never narrower than the start of a path";
    EXPECT_EQ(PathColumnWidth(100, 220, 200), 100);
}

TEST_F(Frame, LogLinesCarryTheTimeAndGoInAtTheInsertionPoint)
{
    wxTextCtrl* log = m_frame->GetLog();
    ActivityLog& writer = m_frame->GetActivityLog();
    EXPECT_TRUE(log->IsEmpty());
    writer.Write(LogMsg::NoActiveUploads);
    writer.Write(LogMsg::StartingFileUpload, "/data/a%s.txt");
    const std::string text = log->GetValue().ToStdString();
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[([01]\d|2[0-3]):[0-5]\d:[0-5]\d\]: No active uploads\.\n)"
                                                  R"(\[\d\d:\d\d:\d\d\]: Starting File Upload: /data/a%s\.txt\n)")))
        << text;
    // With the caret at the start the next line goes there; a selection is replaced.
    log->SetInsertionPoint(0);
    writer.WriteResult("first");
    EXPECT_TRUE(log->GetValue().StartsWith("[")) << log->GetValue();
    EXPECT_TRUE(log->GetValue().BeforeFirst('\n').EndsWith("]: first"));
    const long end = log->GetLastPosition();
    log->SetSelection(0, end);
    writer.WriteResult("only");
    EXPECT_TRUE(std::regex_match(log->GetValue().ToStdString(), std::regex(R"(\[\d\d:\d\d:\d\d\]: only\n)")))
        << log->GetValue();
}

TEST(FrameLifetime, ToolkitDiagnosticsGoToTheLogWhileTheFrameLives)
{
    wxLog* before = wxLog::GetActiveTarget();
    auto* frame = new BRMFrame("Velmor Brindlemoor Uploader");
    EXPECT_NE(wxLog::GetActiveTarget(), before);
    wxLogMessage("diagnostic %d", 42);
    wxLog::FlushActive();
    EXPECT_TRUE(frame->GetLog()->GetValue().Contains("diagnostic 42")) << frame->GetLog()->GetValue();
    frame->Destroy();
    EXPECT_TRUE(WaitFor([] { return !wxWindow::FindWindowByName("frame"); }));
    EXPECT_EQ(wxLog::GetActiveTarget(), before);
}

// At start-up there is no log target yet. Once the frame is gone, what the toolkit still
// says (the settings store or the instance check on the way out) must not go to a
// target that opens a window: there is no application left to show it.
TEST(FrameLifetime, AfterTheFrameToolkitMessagesGoToStandardError)
{
    wxLog* before = wxLog::SetActiveTarget(nullptr);
    auto* frame = new BRMFrame("Velmor Brindlemoor Uploader");
    frame->Destroy();
    EXPECT_TRUE(WaitFor([] { return !wxWindow::FindWindowByName("frame"); }));
    EXPECT_NE(dynamic_cast<wxLogStderr*>(wxLog::GetActiveTarget()), nullptr);
    delete wxLog::SetActiveTarget(before);
}

// A call a worker queues runs before a frame waiting to be drawn, not after it.
TEST(MainLoopWake, QueuedCallsRunAheadOfDrawing)
{
    struct Run {
        wxGUIEventLoop loop;
        std::vector<std::string> order;
        void Record(const char* what)
        {
            order.push_back(what);
            if (order.size() == 2)
                loop.Exit();
        }
    } run;
    wxEventLoopActivator active(&run.loop);
    // A source at drawing's priority, ready at once, as a frame due to be drawn is.
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE + 20,
        [](gpointer data) -> gboolean {
            static_cast<Run*>(data)->Record("draw");
            return G_SOURCE_REMOVE;
        },
        &run, nullptr);
    std::thread worker([&run] {
        wxTheApp->CallAfter([&run] { run.Record("call"); });
        HandOutQueuedCallsSoon();
    });
    worker.join();
    run.loop.Run();
    EXPECT_EQ(run.order, (std::vector<std::string>{"call", "draw"}));
}

// While a run is fast the window is drawn once a period, not once a change: it is
// frozen in between, drawn at each period's start, and thawed and drawn at the end.
TEST(RedrawThrottle, DrawsOncePerPeriodWhileRunningAndAtTheEnd)
{
    int draws = 0;
    RedrawThrottle throttle([&draws] { ++draws; });
    EXPECT_FALSE(throttle.IsRunning());
    throttle.Stop();
    EXPECT_EQ(draws, 0) << "a throttle that never ran has nothing held back";

    const auto start = std::chrono::steady_clock::now();
    throttle.Start();
    EXPECT_TRUE(throttle.IsRunning());
    EXPECT_EQ(draws, 0) << "the first frame comes a period later";
    const int periods = 5;
    // Frames go on by themselves, nothing else asking for them.
    ASSERT_TRUE(WaitFor([&draws] { return draws >= periods; },
                        std::chrono::milliseconds(20 * periods * RedrawThrottle::kPeriodMs)));
    // Never sooner than once a period (a loaded machine only makes them later).
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(elapsed.count(), (periods - 1) * RedrawThrottle::kPeriodMs);

    const int drawsBefore = draws;
    throttle.Stop();
    EXPECT_FALSE(throttle.IsRunning());
    EXPECT_EQ(draws, drawsBefore + 1) << "what was held back is drawn at the end";
    throttle.Stop();
    EXPECT_EQ(draws, drawsBefore + 1);
}

}  // namespace
