// Hands paths over to the running program on its socket and prints how long it took:
// 100,000 new paths through the client a second start uses, the same again (all
// listed already), 100,000 written in one burst before any answer is read; how long
// the window takes to answer a key (F3, from the press to its line in the log file),
// idle and while a program floods the channel; and after how many requests a program
// that reads nothing is cut off.
// Usage: brm_bench_handover SOCKET LOG-FILE WINDOW-ID
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "service/HandOverClient.h"
#include "support/AppProcess.h"
#include "support/LocalClient.h"
#include "support/TestSupport.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

size_t CountInFile(const std::string& path, const std::string& text)
{
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(text) != std::string::npos;
    return n;
}

// Milliseconds from a press of F3 to its line in the log.
double KeyAnswer(const std::string& log, const std::string& window)
{
    const size_t before = CountInFile(log, "No active uploads.");
    RunCommand("/usr/bin/xdotool", {"windowfocus", "--sync", window});
    const auto start = Clock::now();
    RunCommand("/usr/bin/xdotool", {"key", "--clearmodifiers", "F3"});
    if (!WaitFor([&] { return CountInFile(log, "No active uploads.") > before; }, 60s, 1ms))
        return -1;
    return SecondsSince(start) * 1000;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SOCKET LOG-FILE WINDOW-ID\n", argv[0]);
        return 2;
    }
    const std::string socket = argv[1], log = argv[2], window = argv[3];
    std::vector<std::string> paths;
    for (int i = 0; i < 100000; ++i)
        paths.push_back("/nonexistent/bench/" + std::to_string(i));

    for (const char* name : {"handover_100k_new_paths_s", "handover_100k_listed_again_s"}) {
        const auto start = Clock::now();
        const HandOverOutcome outcome = HandOverPaths(socket, paths);
        const double seconds = SecondsSince(start);
        if (!outcome.notReached.empty() || !outcome.refused.empty()) {
            std::fprintf(stderr, "%zu not reached, %zu refused\n", outcome.notReached.size(), outcome.refused.size());
            return 1;
        }
        std::printf("%s: %.3f s\n", name, seconds);
    }

    {
        std::string burst = Connect("Tarnwick"), expected = "\x0a";
        for (int i = 0; i < 100000; ++i) {
            burst += Request("/nonexistent/burst/" + std::to_string(i));
            expected += kSuccessReply;
        }
        LocalClient client(socket);
        const auto start = Clock::now();
        {
            Flooder writer(client, burst);
            if (!writer.Ended(120s))
                return 1;
        }
        if (client.Receive(expected.size(), 120s) != expected) {
            std::fprintf(stderr, "the burst was not answered whole\n");
            return 1;
        }
        std::printf("handover_100k_burst_read_after_s: %.3f s\n", SecondsSince(start));
    }

    // Five presses each: idle, and while one program writes requests without end and
    // reads every answer.
    std::vector<double> idle, flooded;
    for (int i = 0; i < 5; ++i)
        idle.push_back(KeyAnswer(log, window));
    {
        LocalClient busy(socket);
        busy.Send(Connect("Tarnwick"));
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            while (!stop)
                busy.Receive(1 << 20, 50ms);
        });
        Flooder flood(busy, Request("/nonexistent/busy"), 1000000000);
        WaitFor([&] { return flood.Sent() >= 50000; }, 30s);
        for (int i = 0; i < 5; ++i)
            flooded.push_back(KeyAnswer(log, window));
        const size_t sent = flood.Sent();
        std::printf("handover_key_answer_idle_ms: %.1f ms (median of 5)\n", Median(idle));
        std::printf("handover_key_answer_during_flood_ms: %.1f ms (median of 5; %zu requests meanwhile)\n",
                    Median(flooded), sent);
        busy.Shutdown();
        flood.Ended(30s);
        stop = true;
        reader.join();
    }
    {
        LocalClient greedy(socket);
        greedy.Send(Connect("Tarnwick"));
        Flooder flood(greedy, Request("/nonexistent/greedy"), 100000000);
        std::printf("handover_unread_flood_cut_off_after: %zu requests\n",
                    flood.Ended(120s) ? flood.Sent() : size_t(0));
    }
    return 0;
}
