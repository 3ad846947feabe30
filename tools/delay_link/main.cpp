// brm-delay-link: a loopback link with a round-trip time, for benchmarks and tests
// of what a real network's latency costs.
//
//   brm-delay-link --target HOST:PORT --rtt-ms N [--port N] [--bind ADDR]
//
// First line on standard output: "listening on ADDR:PORT". Ends on SIGINT or SIGTERM.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include <sys/signalfd.h>
#include <unistd.h>

#include "DelayLink.h"

namespace {

int Usage(const std::string& problem)
{
    // The status 2 is returned so that main can pass it straight on; failures after the options
    // are read exit with 1 instead.
    std::cerr << "brm-delay-link: " << problem << "\n"
              << "usage: brm-delay-link --target HOST:PORT --rtt-ms N [--port N] [--bind ADDR]\n";
    return 2;
}

// strtod stops at the first character it cannot use, so `end` must have reached the terminator:
// "80x" is refused. Empty text would pass that test and needs its own. NaN fails both range
// comparisons. `out` is written even when the result is false.
bool ParseNumber(const std::string& text, double low, double high, double& out)
{
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && out >= low && out <= high;
}

}  // namespace

int main(int argc, char** argv)
{
    DelayLink::Options options;
    bool haveTarget = false, haveRoundTrip = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each option takes a value, so this is checked before the name is: a lone unknown option
        // is reported as missing its value.
        if (i + 1 >= argc)
            return Usage("missing value for " + arg);
        const std::string value = argv[++i];
        double number = 0;
        if (arg == "--target") {
            // The last colon separates the port, so "[::1]:8080" splits into "[::1]" and 8080; the
            // brackets are then stripped, leaving "::1".
            const auto colon = value.rfind(':');
            if (colon == std::string::npos || !ParseNumber(value.substr(colon + 1), 1, 65535, number))
                return Usage("bad target " + value + " (HOST:PORT)");
            options.targetHost = value.substr(0, colon);
            if (options.targetHost.size() > 2 && options.targetHost.front() == '[' && options.targetHost.back() == ']')
                options.targetHost = options.targetHost.substr(1, options.targetHost.size() - 2);
            options.targetPort = static_cast<int>(number);
            haveTarget = true;
        } else if (arg == "--rtt-ms") {
            if (!ParseNumber(value, 0, 600000, number))
                return Usage("bad round-trip time " + value);
            // Multiplying before the cast keeps fractions of a millisecond: 0.5 becomes 500
            // microseconds.
            options.roundTrip = std::chrono::microseconds(static_cast<long long>(number * 1000));
            haveRoundTrip = true;
        } else if (arg == "--port") {
            if (!ParseNumber(value, 0, 65535, number))
                return Usage("bad port " + value);
            options.port = static_cast<int>(number);
        } else if (arg == "--bind") {
            options.bind = value;
        } else {
            return Usage("unknown option " + arg);
        }
    }
    if (!haveTarget || !haveRoundTrip)
        return Usage("--target and --rtt-ms are required");

    // Writing to a socket whose peer has gone raises SIGPIPE, which by default ends the process;
    // ignored, the write fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked signals stay pending and make the signalfd readable. Left unblocked, their default
    // action would end the process before Run() could return.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int stop = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    try {
        DelayLink link(options);
        // std::endl flushes, so a script reading through a pipe gets the address before Run()
        // blocks.
        std::cout << "listening on " << link.address() << std::endl;
        link.Run(stop);
    } catch (const std::exception& e) {
        std::cerr << "brm-delay-link: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
