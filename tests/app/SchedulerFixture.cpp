/*
 * Builds a real main frame for each test and drives its upload run by hand: commands go in as menu
 * events, and results are read back from the list, the log and the status bar. The environment is
 * pointed at a temporary home before the configuration store is prepared, and that home is shared
 * by the suites. Waiting for a job only lets it end; the next tick writes its outcome into the
 * list. Tear-down aborts and waits before it destroys the frame, and the derived fixture wraps its
 * own state folder around those steps.
 */
#include "app/SchedulerFixture.h"

#include <cstdlib>
#include <regex>

#include <wx/app.h>
#include <wx/statusbr.h>

#include "core/NarrowText.h"

std::unique_ptr<TempDir> SchedulerFixture::s_home;

void SchedulerFixture::SetUpTestSuite()
{
    // GoogleTest runs this once for each suite, derived fixtures' suites included; later calls
    // keep the folder the environment already points to.
    if (s_home)
        return;
    // A private home and settings folder; no Secret Service, so the password
    // takes the per-user encryption.
    s_home = std::make_unique<TempDir>("brm-sched-home");
    setenv("HOME", s_home->path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*s_home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (*s_home / "data").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    wxTheApp->SetVendorName("Quorvanta");
    wxTheApp->SetAppName("Brindlemoor");
    PrepareConfigStore();
}

void SchedulerFixture::SetUp()
{
    m_files = std::make_unique<TempDir>("brm-sched-files");
    m_frame = new BRMFrame("Velmor Brindlemoor Uploader", std::make_unique<EngineStarter>(), kHandTicks);
    m_frame->Show(true);
    m_list = m_frame->GetUploadList();
    WaitFor([&] { return m_frame->IsShownOnScreen(); });
}

void SchedulerFixture::TearDown()
{
    // Nothing may be left running into the next test.
    m_frame->GetScheduler()->AbortAllUploads();
    // A job that has ended but was not collected by a tick is enough here.
    WaitFor([&] { return !m_frame->GetOldestUpload() || m_frame->GetOldestUpload()->IsFinished(); }, std::chrono::seconds(20));
    m_frame->Destroy();
    // Destroy() only schedules a top-level window's deletion, so the event loop has to run until
    // the window is really gone.
    WaitFor([] { return wxTopLevelWindows.empty(); });
    m_frame = nullptr;
}

// Unlike TearDown() this aborts nothing, so it belongs before a run starts. The list pointer is
// renewed because the old list goes with its frame.
void SchedulerFixture::RebuildFrame(RunTiming timing)
{
    m_frame->Destroy();
    WaitFor([] { return wxTopLevelWindows.empty(); });
    m_frame = new BRMFrame("Velmor Brindlemoor Uploader", std::make_unique<EngineStarter>(), timing);
    m_frame->Show(true);
    m_list = m_frame->GetUploadList();
    WaitFor([&] { return m_frame->IsShownOnScreen(); });
}

void SchedulerFixture::Command(int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(m_frame);
    // The handler has returned when this returns, but events it posted still wait for the event
    // loop.
    m_frame->GetEventHandler()->ProcessEvent(event);
}

bool SchedulerFixture::WaitJobFinished()
{
    return WaitFor([&] { return m_frame->GetOldestUpload() && m_frame->GetOldestUpload()->IsFinished(); },
                   std::chrono::seconds(30));
}

void SchedulerFixture::Select(long row)
{
    for (long i = 0; i < m_list->GetItemCount(); ++i)
        m_list->SetItemState(i, i == row ? wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED : 0,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

std::string SchedulerFixture::MakeFile(const std::string& name, const std::string& bytes)
{
    const std::string path = *m_files / name;
    WriteFile(path, bytes);
    return path;
}

void SchedulerFixture::AddFile(const std::string& path)
{
    m_list->AddPath("/", FromNarrow(path));
}

bool SchedulerFixture::StartHeldUpload(HeldPeer& peer, const std::vector<std::string>& paths)
{
    Save(peer.port(), "demo", "pw", "Demo");
    for (const std::string& path : paths)
        AddFile(path);
    // A peer may serve several runs, so only a request beyond this count is the new one.
    const int before = peer.requestsSeen();
    Command(ID_UPLOAD_NOW);
    Tick();
    return WaitFor([&] { return peer.requestsSeen() > before; });
}

void SchedulerFixture::Save(int port, const std::string& user, const std::string& password, const std::string& share,
                            int commMode)
{
    ConnectionSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.commMode = commMode;
    settings.user = wxString::FromUTF8(user);
    settings.password = wxString::FromUTF8(password);
    settings.share = wxString::FromUTF8(share);
    SaveConnectionSettings(settings);
}

std::vector<std::string> SchedulerFixture::LogMessages() const
{
    // "[23:59:07]: " matches, while "[24:00:00]: " does not.
    static const std::regex stamp(R"(^\[([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\]: )");
    std::vector<std::string> messages;
    const std::string text = m_frame->GetLog()->GetValue().utf8_string();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        std::smatch match;
        if (std::regex_search(line, match, stamp))
            messages.push_back(line.substr(match.length(0)));
        else
            ADD_FAILURE() << "log line without a time stamp: " << line;
        // For a last line without a newline this is one past the size, which ends the loop.
        start = end + 1;
    }
    return messages;
}

std::string SchedulerFixture::LastLog(size_t fromEnd) const
{
    const auto messages = LogMessages();
    // With three lines, 0 gives the third and 2 the first; 3 gives an empty string.
    return messages.size() > fromEnd ? messages[messages.size() - 1 - fromEnd] : std::string();
}

wxString SchedulerFixture::StatusField(int field) const
{
    return m_frame->GetStatusBar()->GetStatusText(field);
}

void OwnStateFixture::SetUp()
{
    m_state = std::make_unique<TempDir>("brm-state");
    setenv("XDG_STATE_HOME", m_state->path().c_str(), 1);
    SchedulerFixture::SetUp();
}

void OwnStateFixture::TearDown()
{
    // The frame goes while the variable still names the test's own folder.
    SchedulerFixture::TearDown();
    unsetenv("XDG_STATE_HOME");
}
