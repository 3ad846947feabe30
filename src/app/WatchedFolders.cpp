#include "app/WatchedFolders.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include <sys/stat.h>

#include <wx/confbase.h>

#include "app/SentLedger.h"
#include "config/ConnectionSettings.h"
#include "config/RunSettings.h"
#include "config/WatchSettings.h"
#include "core/LogFormat.h"
#include "core/NarrowText.h"
#include "core/UploadDirName.h"
#include "ui/ActivityLog.h"
#include "ui/BRMFrame.h"

namespace {

// Files handed over and not yet listed, at most: beyond them the watcher waits for the
// window (a flood of 100,000 files holds a few megabytes, not a hundred). The watcher
// makes up for a wait, should its notices overflow meanwhile, with a walk.
constexpr std::size_t kMostWaiting = 8192;
// Files listed at one turn of the window's loop: a few milliseconds of work, so the
// window answers while a flood comes in.
constexpr std::size_t kPerTurn = 2048;
constexpr int kOfferAgainMs = 500;

// The figures the ledger compares, as a stat would give them.
struct stat StatOf(const LedgerFile& file)
{
    struct stat st {};
    st.st_mode = S_IFREG;
    st.st_dev = static_cast<dev_t>(file.device);
    st.st_ino = static_cast<ino_t>(file.inode);
    st.st_size = static_cast<off_t>(file.size);
    st.st_mtim.tv_sec = static_cast<time_t>(file.mtimeNs / 1000000000);
    st.st_mtim.tv_nsec = static_cast<long>(file.mtimeNs % 1000000000);
    st.st_ctim.tv_sec = static_cast<time_t>(file.ctimeNs / 1000000000);
    st.st_ctim.tv_nsec = static_cast<long>(file.ctimeNs % 1000000000);
    return st;
}

wxString Reason(int error)
{
    return wxString::FromUTF8(std::strerror(error != 0 ? error : ENOENT));
}

}  // namespace

// What the watcher's thread hands over, taken by the window's thread. The watcher
// never calls into the window: it wakes it through the event queue, once until the
// window has taken everything, and waits only while the window is that far behind.
class WatchedFolders::Inbox : public FolderWatchSink, public std::enable_shared_from_this<Inbox> {
public:
    explicit Inbox(wxEvtHandler& window) : m_window(window) {}

    void Taken(std::vector<WatchedFile> files) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [this] { return m_closed || m_files.size() < kMostWaiting; });
        if (m_closed)
            return;
        for (WatchedFile& file : files)
            m_files.push_back(std::move(file));
        WakeLocked();
    }

    void Notice(WatchNotice notice) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return;
        m_notices.push_back(std::move(notice));
        WakeLocked();
    }

    // On the window's thread: up to `most` files and every notice; the window is woken
    // again while files remain.
    void Take(std::vector<WatchedFile>* files, std::vector<WatchNotice>* notices, std::size_t most)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            const std::size_t count = std::min(most, m_files.size());
            files->reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                files->push_back(std::move(m_files.front()));
                m_files.pop_front();
            }
            notices->swap(m_notices);
            m_woken = false;
            if (!m_files.empty())
                WakeLocked();
        }
        m_room.notify_all();
    }

    // Nothing more is taken in, and a watcher waiting for room goes on (to its end).
    void Close()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
            m_files.clear();
            m_notices.clear();
        }
        m_room.notify_all();
    }

    WatchedFolders* owner = nullptr;  // the window's thread's only; null once it went

private:
    void WakeLocked()
    {
        if (m_woken)
            return;
        m_woken = true;
        std::shared_ptr<Inbox> self = shared_from_this();
        m_window.CallAfter([self] {
            if (self->owner)
                self->owner->TakeIn();
        });
    }

    wxEvtHandler& m_window;
    std::mutex m_mutex;
    std::condition_variable m_room;
    std::deque<WatchedFile> m_files;
    std::vector<WatchNotice> m_notices;
    bool m_woken = false;
    bool m_closed = false;
};

bool WatchedFolders::Setup::operator==(const Setup& other) const
{
    return folders == other.folders && settleSeconds == other.settleSeconds && exclude == other.exclude &&
           commMode == other.commMode && host == other.host && port == other.port && share == other.share &&
           limits.maxWatches == other.limits.maxWatches && limits.lookAgain == other.limits.lookAgain;
}

WatchedFolders::Setup WatchedFolders::SetupNow()
{
    Setup setup;
    const WatchSettings watch = LoadWatchSettings();
    setup.folders = watch.folders;
    setup.settleSeconds = watch.settleSeconds;
    setup.exclude = LoadTransferSettings().exclude;
    const ConnectionSettings connection = LoadServerSettings();
    setup.commMode = connection.commMode;
    setup.host = connection.host;
    setup.port = connection.port;
    setup.share = connection.share;
    setup.limits.settle = std::chrono::seconds(watch.settleSeconds);
    // Two limits of the watcher's own that no page shows, for tests and benchmarks: the
    // most folders it watches (the system's limit, met at a few), and how often what it
    // cannot watch is looked at.
    if (wxConfigBase* config = wxConfigBase::Get(false)) {
        long value = 0;
        if (config->Read("/WatchLimits/MaxWatches", &value) && value > 0)
            setup.limits.maxWatches = static_cast<std::size_t>(value);
        if (config->Read("/WatchLimits/LookAgainSeconds", &value) && value > 0 && value <= 3600)
            setup.limits.lookAgain = std::chrono::seconds(value);
    }
    return setup;
}

WatchedFolders::WatchedFolders(BRMFrame& frame, SentLedger& ledger) : m_frame(frame), m_ledger(ledger)
{
    m_offerAgain.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OfferAgain(); });
}

WatchedFolders::~WatchedFolders()
{
    Stop();
}

void WatchedFolders::Start()
{
    Begin(SetupNow());
}

void WatchedFolders::SettingsChanged()
{
    const Setup setup = SetupNow();
    if (setup == m_setup)
        return;
    Stop();
    Begin(setup);
}

void WatchedFolders::Stop()
{
    if (m_inbox) {
        m_inbox->owner = nullptr;
        m_inbox->Close();
    }
    m_watcher.reset();
    m_inbox.reset();
    m_offerAgain.Stop();
    m_afterSend.clear();
    m_origins.clear();
    m_unavailable.clear();
    m_setup = Setup();
    m_frame.ShowWatching(-1);
}

void WatchedFolders::Begin(const Setup& setup)
{
    m_setup = setup;
    m_dirNames.assign(setup.folders.size(), wxString());
    if (setup.folders.empty())
        return;
    std::vector<std::string> folders;
    m_serverDirs.clear();
    for (const wxString& folder : setup.folders) {
        folders.push_back(ToNarrow(folder));
        const wxString name = UploadDirName(folder);
        m_serverDirs.push_back(name.empty() ? std::string("/") : ToNarrow(name + "/"));
    }
    m_watchRules = m_ledger.WatchRulesNow();
    std::function<bool(const std::string&)> leaveOut;
    if (std::shared_ptr<const ExcludePatterns> patterns = m_watchRules.exclude)
        leaveOut = [patterns](const std::string& name) { return patterns->Matches(name); };
    m_inbox = std::make_shared<Inbox>(m_frame);
    m_inbox->owner = this;
    // The watcher looks at the ledger itself, so that the files it holds unchanged are
    // never opened nor handed over (a start with a large tree sent costs a walk); what
    // it hands over is judged again where it comes in (List), so the answer does not
    // depend on it.
    FolderWatchSent sent;
    sent.sent = m_watchRules.sent.get();
    sent.serverDirs = m_serverDirs;
    m_watcher = std::make_unique<BRMFolderWatcher>(std::move(folders), *m_inbox, setup.limits, std::move(leaveOut),
                                                   std::move(sent));
    m_watcher->Start();
    ShowCount();
}

FolderWatchCounts WatchedFolders::Counts() const
{
    return m_watcher ? m_watcher->Counts() : FolderWatchCounts();
}

void WatchedFolders::TakeIn()
{
    if (!m_inbox)
        return;
    std::vector<WatchedFile> taken;
    std::vector<WatchNotice> notices;
    m_inbox->Take(&taken, &notices, kPerTurn);
    for (const WatchNotice& notice : notices)
        Tell(notice);
    if (taken.empty())
        return;
    std::vector<FoundFile> files;
    files.reserve(taken.size());
    for (WatchedFile& file : taken)
        files.push_back(FoundOf(file));
    List(std::move(files));
}

void WatchedFolders::List(std::vector<FoundFile> files)
{
    const UploadScheduler* scheduler = m_frame.GetScheduler();
    const std::vector<FoundListing> listings = m_frame.Uploads().AddFound(
        files, m_ledger.WatchRulesNow(), [scheduler](ItemId item) { return scheduler && scheduler->IsSending(item); });
    bool listed = false;
    for (std::size_t i = 0; i < listings.size(); ++i) {
        switch (listings[i]) {
        case FoundListing::Added:
        case FoundListing::Again: listed = true; break;
        case FoundListing::Sending: m_afterSend[files[i].path] = std::move(files[i]); break;
        case FoundListing::LeftOut:
        case FoundListing::Listed:
        case FoundListing::OtherCase: break;
        }
    }
    if (!m_afterSend.empty() && !m_offerAgain.IsRunning())
        m_offerAgain.Start(kOfferAgainMs);
    if (listed)
        m_frame.StartRunForTaken();
}

void WatchedFolders::OfferAgain()
{
    // As the file is now: gone since, it is left alone.
    std::vector<FoundFile> files;
    for (auto& [path, file] : m_afterSend) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            file.info = st;
            files.push_back(std::move(file));
        }
    }
    m_afterSend.clear();
    m_offerAgain.Stop();
    if (!files.empty())
        List(std::move(files));
}

FoundFile WatchedFolders::FoundOf(WatchedFile& file)
{
    FoundFile found;
    found.dirPart = DirPartOf(file.folder, file.below);
    found.path = std::move(file.path);
    found.below = std::move(file.below);
    found.info = StatOf(file.file);
    found.origin = OriginOf(file.originListed, file.originReal);
    return found;
}

wxString WatchedFolders::DirPartOf(std::size_t folder, const std::string& below)
{
    // As Upload Directory of the watched folder gives it: the folder's name, then the
    // folders below it, each followed by "/"; "/" alone for a folder given as "/" or
    // ending in one.
    if (folder >= m_dirNames.size())
        return "/";
    wxString& name = m_dirNames[folder];
    if (name.empty())
        name = UploadDirName(m_setup.folders[folder]);
    wxString dirPart = name.empty() ? wxString("/") : name + "/";
    std::size_t start = 0;
    for (std::size_t slash = below.find('/'); slash != std::string::npos; slash = below.find('/', start)) {
        if (slash > start)
            dirPart = (dirPart == "/" ? wxString() : dirPart) + FromNarrow(below.substr(start, slash - start)) + "/";
        start = slash + 1;
    }
    return dirPart;
}

WalkOriginRef WatchedFolders::OriginOf(const std::string& listed, const std::string& real)
{
    // Most files share the origin of their watched folder; a few links have their own.
    if (m_origins.size() > 1024)
        m_origins.clear();
    WalkOriginRef& origin = m_origins[listed + '\0' + real];
    if (!origin)
        origin = std::make_shared<const WalkOrigin>(WalkOrigin{listed, real});
    return origin;
}

void WatchedFolders::Tell(const WatchNotice& notice)
{
    const wxString path = FromNarrow(notice.path);
    const wxString stamp = LogTimeStamp();
    ActivityLog& log = m_frame.GetActivityLog();
    switch (notice.kind) {
    case WatchNotice::Kind::FolderUnavailable:
        m_unavailable.insert(notice.path);
        log.WriteLine(FormatReasonLine(LogMsg::WatchFolderUnavailable, stamp, path, Reason(notice.error)));
        break;
    case WatchNotice::Kind::FolderBack:
        m_unavailable.erase(notice.path);
        log.WriteLine(FormatLogLine(LogMsg::WatchFolderBack, stamp, path));
        break;
    case WatchNotice::Kind::FolderUnreadable:
        log.WriteLine(FormatReasonLine(LogMsg::WatchFolderUnreadable, stamp, path, Reason(notice.error)));
        break;
    case WatchNotice::Kind::WatchLimit:
        log.WriteLine(FormatCountLine(LogMsg::WatchLimitReached, stamp, static_cast<long long>(notice.count)));
        break;
    case WatchNotice::Kind::NoNotices:
        log.WriteLine(FormatLogLine(LogMsg::WatchNoNotices, stamp, Reason(notice.error)));
        break;
    case WatchNotice::Kind::NoticesLost: log.WriteLine(FormatLogLine(LogMsg::WatchNoticesLost, stamp)); break;
    }
    ShowCount();
}

void WatchedFolders::ShowCount()
{
    if (m_setup.folders.empty()) {
        m_frame.ShowWatching(-1);
        return;
    }
    m_frame.ShowWatching(
        static_cast<int>(m_setup.folders.size() - std::min(m_unavailable.size(), m_setup.folders.size())));
}
