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
#include <mutex>
#include <string>
#include <thread>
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

int Tree(std::size_t files, std::size_t folders, int idleSeconds)
{
    TempDir tmp("brm-bench-watch");
    const std::string root = tmp / "tree";
    ::mkdir(root.c_str(), 0755);
    const std::size_t tops = 100;
    const std::size_t perTop = std::max<std::size_t>(1, folders / tops);
    const std::size_t perFolder = std::max<std::size_t>(1, files / (tops * perTop));
    for (std::size_t t = 0; t < tops; ++t) {
        const std::string top = root + "/t" + std::to_string(t);
        ::mkdir(top.c_str(), 0755);
        for (std::size_t f = 0; f < perTop; ++f) {
            const std::string folder = top + "/f" + std::to_string(f);
            ::mkdir(folder.c_str(), 0755);
            for (std::size_t n = 0; n < perFolder; ++n)
                WriteBytes(folder + "/IMG_" + std::to_string(n) + ".jpg", 0);
        }
    }
    const std::size_t total = tops * perTop * perFolder;
    FolderWatchLimits limits;  // the program's own: 3 s to settle
    // Older than the settle time, as a tree that was there before the program started.
    std::this_thread::sleep_for(limits.settle + std::chrono::milliseconds(100));

    const std::string find = "find '" + root + "' -type f > /dev/null";
    if (std::system(find.c_str()) != 0)  // warms the cache as the watcher's walk would
        return 1;
    const auto findStart = Clock::now();
    if (std::system(find.c_str()) != 0)
        return 1;
    const double findSeconds = Seconds(Clock::now() - findStart);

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
    if (mode == "latency" && argc == 3)
        return Latency(std::atoi(argv[2]));
    if (mode == "copy" && argc == 3)
        return Copy(std::atoi(argv[2]));
    std::fprintf(stderr, "usage: %s tree FILES FOLDERS IDLE_S | latency RUNS | copy FILES\n", argv[0]);
    return 2;
}
