// One run of the folder watcher on its own, on real folders with the system's notices
// (bench/watch.sh runs it several times and prints the medians). Prints, one
// "name value" a line:
//   tree FILES FOLDERS IDLE_S: a tree of FILES files in FOLDERS folders (100 folders of
//     FOLDERS/100, FILES/FOLDERS files in each), older than the settle time, watched from
//     the start until every file is taken and the watcher is idle; then IDLE_S seconds
//     in which nothing changes.
//       rss_mib          resident memory of the watcher once idle, less before it started
//       peak_mib         the most resident memory while it walked, less before it started
//       start_s          from the start until every file is taken
//       find_s           `find TREE -type f` over the same tree, warm as the watcher's
//       wakeups_per_s    the watcher's thread's context switches per second while idle
//       watched          folders with a watch
//   sent FILES FOLDERS: the same tree, every file of it known as sent unchanged (a
//     SentFiles of the bench's own, built from the files' stats before the start: the
//     ledger's own read of each folder is not in these figures), watched from the start
//     until its first walk is over; nothing is taken.
//       sent_start_s     from the start until the first walk is over
//       sent_find_s      `find TREE -type f | wc -l` over the same tree, warm as the watcher's
//       sent_rss_mib     resident memory of the watcher once idle, less before it started
//       sent_peak_mib    the most resident memory while it walked, less before it started
//       sent_before      files left out as sent before (all of them)
//       sent_taken       files taken (none)
//   latency RUNS: a 4 KiB file written and closed in a watched folder, RUNS times, one
//     after the other.
//       close_to_taken_less_settle_ms   from its close until it is taken, less the
//                                        settle time (the median of the runs)
//   copy FILES: FILES files of 4 KiB copied into a watched folder at once.
//       copied_to_last_taken_less_settle_ms   from the last copy's close until the last
//                                              file is taken, less the settle time
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/FolderWatcher.h"
#include "support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

class CountingSink : public FolderWatchSink {
public:
    void Taken(std::vector<WatchedFile> files) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_taken += files.size();
        m_last = Clock::now();
        m_changed.notify_all();
    }
    void Notice(WatchNotice notice) override
    {
        std::fprintf(stderr, "notice %d %s %zu\n", static_cast<int>(notice.kind), notice.path.c_str(), notice.count);
    }
    // Waits until `count` files were taken; gives when the last of them was.
    Clock::time_point WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::minutes(10), [&] { return m_taken >= count; });
        return m_last;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_taken = 0;
    Clock::time_point m_last;
};

// Sets the process's peak resident memory back to what it holds now, so that the peak
// read later is the watcher's and not what the bench built before it started.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// A line "Key:   123 kB" of /proc/self/status, in KiB.
long StatusKiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::string(key).size());
    return 0;
}

// Context switches of every thread of this process but the main one.
long long OtherThreadsSwitches()
{
    long long total = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    const std::string main = std::to_string(::getpid());
    while (const dirent* task = tasks ? ::readdir(tasks) : nullptr) {
        const std::string tid = task->d_name;
        if (tid == "." || tid == ".." || tid == main)
            continue;
        std::ifstream in("/proc/self/task/" + tid + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::atoll(line.c_str() + line.find(':') + 1);
    }
    if (tasks)
        ::closedir(tasks);
    return total;
}

void WriteBytes(const std::string& path, std::size_t size)
{
    const std::string bytes(size, 'x');
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::perror(path.c_str());
    if (fd >= 0)
        ::close(fd);
}

// The bench's tree: 100 folders of FOLDERS/100 folders of FILES/FOLDERS files each, all
// of them older than the settle time, as a tree that was there before the program
// started. Each file is told to `each` (its folder below the tree, ending in "/", its
// name and its path).
std::size_t MakeTree(const std::string& root, std::size_t files, std::size_t folders,
                     const std::function<void(const std::string&, const std::string&, const std::string&)>& each = {})
{
    ::mkdir(root.c_str(), 0755);
    const std::size_t tops = 100;
    const std::size_t perTop = std::max<std::size_t>(1, folders / tops);
    const std::size_t perFolder = std::max<std::size_t>(1, files / (tops * perTop));
    for (std::size_t t = 0; t < tops; ++t) {
        const std::string top = "t" + std::to_string(t) + "/";
        ::mkdir((root + "/" + top).c_str(), 0755);
        for (std::size_t f = 0; f < perTop; ++f) {
            const std::string below = top + "f" + std::to_string(f) + "/";
            ::mkdir((root + "/" + below).c_str(), 0755);
            for (std::size_t n = 0; n < perFolder; ++n) {
                const std::string name = "IMG_" + std::to_string(n) + ".jpg";
                WriteBytes(root + "/" + below + name, 0);
                if (each)
                    each(below, name, root + "/" + below + name);
            }
        }
    }
    std::this_thread::sleep_for(FolderWatchLimits().settle + std::chrono::milliseconds(100));
    return tops * perTop * perFolder;
}

// `command` run once to warm the cache as the watcher's walk would, then timed.
double TimedCommand(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        return -1;
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        return -1;
    return Seconds(Clock::now() - start);
}

// Every file of the tree, as sent unchanged from where it lies: a server folder's files
// sorted by name, asked about by a look-up, as a ledger read into memory would be.
class BenchSent : public SentFiles {
public:
    struct Entry {
        std::string name;
        std::string path;
        struct stat st;
    };
    void Hold(const std::string& dirPart, const std::string& name, const std::string& path)
    {
        Entry entry{name, path, {}};
        if (::stat(path.c_str(), &entry.st) == 0)
            m_dirs[dirPart].push_back(std::move(entry));
    }
    void Sort()
    {
        for (auto& dir : m_dirs)
            std::sort(dir.second.begin(), dir.second.end(),
                      [](const Entry& a, const Entry& b) { return a.name < b.name; });
    }
    std::unique_ptr<SentFolder> Folder(const std::string& dirPart) override
    {
        const auto at = m_dirs.find(dirPart);
        return at == m_dirs.end() ? nullptr : std::make_unique<View>(at->second);
    }

private:
    class View : public SentFolder {
    public:
        explicit View(const std::vector<Entry>& entries) : m_entries(entries) {}
        bool Knows(const std::string& name) const override { return Find(name) != nullptr; }
        bool HoldsUnchanged(const std::string& name, const std::string& path, const struct stat& st) const override
        {
            const Entry* e = Find(name);
            return e && e->path == path && e->st.st_dev == st.st_dev && e->st.st_ino == st.st_ino &&
                   e->st.st_size == st.st_size && e->st.st_mtim.tv_sec == st.st_mtim.tv_sec &&
                   e->st.st_mtim.tv_nsec == st.st_mtim.tv_nsec && e->st.st_ctim.tv_sec == st.st_ctim.tv_sec &&
                   e->st.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
        }

    private:
        const Entry* Find(const std::string& name) const
        {
            const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), name,
                                             [](const Entry& e, const std::string& n) { return e.name < n; });
            return at == m_entries.end() || at->name != name ? nullptr : &*at;
        }
        const std::vector<Entry>& m_entries;
    };
    std::unordered_map<std::string, std::vector<Entry>> m_dirs;
};

int Sent(std::size_t files, std::size_t folders)
{
    TempDir tmp("brm-bench-watch");
    const std::string root = tmp / "tree";
    std::vector<std::pair<std::string, std::string>> made;
    const std::size_t total = MakeTree(root, files, folders, [&](const auto& below, const auto& name, const auto&) {
        made.emplace_back(below, name);
    });
    // Stats taken once the tree is still: these are the files as sent.
    BenchSent sent;
    for (const auto& [below, name] : made)
        sent.Hold("photos/" + below, name, root + "/" + below + name);
    sent.Sort();
    made.clear();
    made.shrink_to_fit();
    const double findSeconds = TimedCommand("find '" + root + "' -type f | wc -l > /dev/null");
    if (findSeconds < 0)
        return 1;

    ResetPeak();
    const long rssBefore = StatusKiB("VmRSS:");
    CountingSink sink;
    BRMFolderWatcher watcher({root}, sink, FolderWatchLimits(), {}, FolderWatchSent{&sent, {"photos/"}});
    const auto start = Clock::now();
    watcher.Start();
    while (!watcher.Counts().started)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double startSeconds = Seconds(Clock::now() - start);
    const long rssAfter = StatusKiB("VmRSS:");
    const long peak = StatusKiB("VmHWM:");
    const FolderWatchCounts counts = watcher.Counts();

    std::printf("sent_start_s %.3f\n", startSeconds);
    std::printf("sent_find_s %.3f\n", findSeconds);
    std::printf("sent_rss_mib %.2f\n", (rssAfter - rssBefore) / 1024.0);
    std::printf("sent_peak_mib %.2f\n", (peak - rssBefore) / 1024.0);
    std::printf("sent_before %llu\n", counts.sentBefore);
    std::printf("sent_taken %llu\n", counts.taken);
    std::printf("files %zu\n", total);
    return counts.sentBefore == total && counts.taken == 0 ? 0 : 1;
}

int Tree(std::size_t files, std::size_t folders, int idleSeconds)
{
    TempDir tmp("brm-bench-watch");
    const std::string root = tmp / "tree";
    const std::size_t total = MakeTree(root, files, folders);
    FolderWatchLimits limits;  // the program's own: 3 s to settle
    const double findSeconds = TimedCommand("find '" + root + "' -type f > /dev/null");
    if (findSeconds < 0)
        return 1;

    ResetPeak();
    const long rssBefore = StatusKiB("VmRSS:");
    CountingSink sink;
    BRMFolderWatcher watcher({root}, sink, limits);
    const auto start = Clock::now();
    watcher.Start();
    const auto last = sink.WaitFor(total);
    const double startSeconds = Seconds(last - start);
    while (!watcher.Counts().started || watcher.Counts().waiting != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const long rssAfter = StatusKiB("VmRSS:");
    const long peak = StatusKiB("VmHWM:");

    const long long before = OtherThreadsSwitches();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const long long after = OtherThreadsSwitches();

    std::printf("rss_mib %.2f\n", (rssAfter - rssBefore) / 1024.0);
    std::printf("peak_mib %.2f\n", (peak - rssBefore) / 1024.0);
    std::printf("start_s %.3f\n", startSeconds);
    std::printf("find_s %.3f\n", findSeconds);
    std::printf("wakeups_per_s %.3f\n", static_cast<double>(after - before) / idleSeconds);
    std::printf("watched %zu\n", watcher.Counts().watched);
    std::printf("files %zu\n", total);
    return 0;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

int Latency(int runs)
{
    TempDir tmp("brm-bench-watch");
    const std::string root = tmp / "in";
    ::mkdir(root.c_str(), 0755);
    CountingSink sink;
    FolderWatchLimits limits;
    limits.settle = std::chrono::seconds(1);  // the least the setting allows
    BRMFolderWatcher watcher({root}, sink, limits);
    watcher.Start();
    while (!watcher.Counts().started)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<double> late;
    for (int run = 1; run <= runs; ++run) {
        WriteBytes(root + "/scan-" + std::to_string(run) + ".pdf", 4096);
        const auto closed = Clock::now();
        const auto taken = sink.WaitFor(run);
        late.push_back(Seconds(taken - closed - limits.settle) * 1000);
    }
    std::printf("close_to_taken_less_settle_ms %.2f\n", Median(late));
    return 0;
}

int Copy(int files)
{
    TempDir tmp("brm-bench-watch");
    const std::string staging = tmp / "staging";
    const std::string root = tmp / "in";
    ::mkdir(staging.c_str(), 0755);
    ::mkdir(root.c_str(), 0755);
    for (int n = 0; n < files; ++n)
        WriteBytes(staging + "/" + std::to_string(n), 4096);
    CountingSink sink;
    FolderWatchLimits limits;
    limits.settle = std::chrono::seconds(1);
    BRMFolderWatcher watcher({root}, sink, limits);
    watcher.Start();
    while (!watcher.Counts().started)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<char> buffer(4096);
    for (int n = 0; n < files; ++n) {
        std::ifstream in(staging + "/" + std::to_string(n), std::ios::binary);
        in.read(buffer.data(), buffer.size());
        std::ofstream out(root + "/" + std::to_string(n), std::ios::binary);
        out.write(buffer.data(), in.gcount());
    }
    const auto copied = Clock::now();
    const auto last = sink.WaitFor(files);
    std::printf("copied_to_last_taken_less_settle_ms %.2f\n", Seconds(last - copied - limits.settle) * 1000);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "tree" && argc == 5)
        return Tree(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]));
    if (mode == "sent" && argc == 4)
        return Sent(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10));
    if (mode == "latency" && argc == 3)
        return Latency(std::atoi(argv[2]));
    if (mode == "copy" && argc == 3)
        return Copy(std::atoi(argv[2]));
    std::fprintf(stderr, "usage: %s tree FILES FOLDERS IDLE_S | sent FILES FOLDERS | latency RUNS | copy FILES\n", argv[0]);
    return 2;
}
