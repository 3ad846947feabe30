// Sends one file through UploadActivity under a rate limit to a loopback peer that
// notes when each read came and what it brought, and prints how close the pace kept
// to the limit: the average rate's distance from it in percent, and the largest
// 100 ms after the first second against the limit's share of 100 ms.
//   brm-rate-limit-bench NAME LIMIT_KIB_S SIZE_MIB
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "support/TimedPeer.h"
#include "upload/RatePacer.h"
#include "upload/UploadActivity.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: brm-rate-limit-bench NAME LIMIT_KIB_S SIZE_MIB\n";
        return 2;
    }
    const std::string name = argv[1];
    const double limit = std::stod(argv[2]) * 1024;
    const long long size = std::stoll(argv[3]) * 1024 * 1024;

    char path[] = "/tmp/brm-rate-limit-bench.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || ftruncate(fd, size) != 0) {
        std::cerr << "cannot make the file\n";
        return 1;
    }
    close(fd);

    UploadRatePacer().SetLimit(static_cast<std::uint64_t>(limit));
    TimedPeer peer;
    UploadActivity job(path, "bench", "b3nch-pass", "127.0.0.1", peer.port(), false, "Bench", "Bench//");
    const JobOutcome outcome = job.RunToEnd();
    unlink(path);
    if (!outcome.result.empty()) {
        std::cerr << "upload failed: " << outcome.result << "\n";
        return 1;
    }

    const auto reads = peer.reads();
    const double average = AverageRate(reads);
    const double burst = static_cast<double>(
        MostInAnyWindow(reads, std::chrono::milliseconds(100), reads.front().at + std::chrono::seconds(1)));
    const double seconds = std::chrono::duration<double>(reads.back().at - reads.front().at).count();
    std::printf("%s: %.2f %%\n", name.c_str(), std::fabs(average - limit) * 100 / limit);
    std::printf("%s_burst_100ms: %.2f x\n", name.c_str(), burst / (limit / 10));
    std::fprintf(stderr, "  (%s: %.0f KiB/s measured against %.0f KiB/s, over %.1f s)\n", name.c_str(), average / 1024,
                 limit / 1024, seconds);
    return 0;
}
