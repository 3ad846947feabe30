/*
 * Hands a list of paths to a running instance over a Unix socket and sorts out which were refused
 * and which were never answered. A connection is tried until a time limit, then one poll loop
 * sends and receives at once on the non-blocking socket. The server's confirmation of the connect
 * message opens the way for the activation poke and then the requests. Answers carry no path, so
 * they are matched to the requests purely by order.
 */
#include "service/HandOverClient.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "service/HandOverWire.h"

using Clock = std::chrono::steady_clock;

namespace {

// Requests are put together this far ahead of what the socket has taken.
constexpr std::size_t kAhead = 65536;

// A connected socket that does not block, or -1.
int ConnectWithin(const std::string& path, std::chrono::milliseconds within)
{
    sockaddr_un addr{};
    // The path must leave room for its terminating zero, which the copy below includes: with a
    // 108-byte sun_path, 107 bytes fit and 108 are refused.
    if (path.size() >= sizeof addr.sun_path)
        return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const auto giveUp = Clock::now() + within;
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return fd;
        ::close(fd);
        // Not there yet, or too many waiting to be taken: asked again in a moment.
        if (Clock::now() >= giveUp)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Never negative, since poll takes a negative timeout as waiting without end; a deadline already
// past gives 0, which only looks.
int MillisecondsUntil(Clock::time_point when)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

}  // namespace

HandOverOutcome HandOverPaths(const std::string& socketPath, const std::vector<std::string>& paths,
                              HandOverClientTimes times, const std::string& activationToken)
{
    HandOverOutcome outcome;
    const int fd = ConnectWithin(socketPath, times.serviceAppearsWithin);
    // Both the number of answers read and the place in `paths` of the next one to be answered.
    std::size_t answered = 0;
    if (fd >= 0) {
        std::string out = handover::ConnectMessage("Tarnwick");
        std::size_t outPos = 0;
        std::size_t next = 0;  // the next path to put into `out`
        std::string in;
        bool connected = false;
        bool broken = false;
        Clock::time_point deadline = Clock::now() + times.answerWithin;
        // Until every path is answered and the poke, which is not, has gone out.
        while (!broken && (!connected || answered < paths.size() || outPos < out.size())) {
            // The connect is confirmed before any request goes out, as the toolkit's
            // own client does it.
            while (connected && next < paths.size() && out.size() - outPos < kAhead)
                out += handover::RequestMessage(paths[next++]);
            // POLLOUT is asked for only with bytes to send; a socket with room would otherwise
            // wake poll again and again while answers are awaited.
            pollfd p{fd, static_cast<short>(POLLIN | (outPos < out.size() ? POLLOUT : 0)), 0};
            const int ready = ::poll(&p, 1, MillisecondsUntil(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            if (p.revents & POLLOUT) {
                const ssize_t n = ::send(fd, out.data() + outPos, out.size() - outPos, MSG_NOSIGNAL);
                if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                    break;
                if (n > 0) {
                    outPos += static_cast<std::size_t>(n);
                    // Sent bytes are dropped once they make up half the buffer, so the rest is not
                    // moved after every send: of 100000 bytes, 40000 sent stay, 50000 sent are
                    // erased.
                    if (outPos * 2 >= out.size()) {
                        out.erase(0, outPos);
                        outPos = 0;
                    }
                }
            }
            // A hang-up or error goes on to recv too, which yields any answers still buffered
            // before it reports the end.
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n <= 0)
                break;
            in.append(buffer, static_cast<std::size_t>(n));
            // Only received bytes extend the deadline, so a server that takes requests without
            // ever answering is still given up on.
            deadline = Clock::now() + times.answerWithin;
            std::size_t pos = 0;
            if (!connected) {
                if (static_cast<std::uint8_t>(in[0]) != handover::kConnect)
                    break;
                connected = true;
                pos = 1;
                out += handover::ActivationMessage(activationToken);
            }
            // One read may hold several answers or part of one; an incomplete answer stays in `in`
            // for the next read.
            while (answered < paths.size()) {
                const handover::AnswerCheck check = handover::CheckServerAnswer(in.data() + pos, in.size() - pos);
                if (check.verdict == handover::Verdict::Invalid)
                    broken = true;
                if (check.verdict != handover::Verdict::Complete)
                    break;
                // The length 8 takes in the terminating zero, which is part of the expected data.
                if (check.code != handover::kRequestReply || check.data != std::string("SUCCESS", 8))
                    outcome.refused.push_back(answered);
                ++answered;
                pos += check.length;
            }
            in.erase(0, pos);
        }
        if (answered == paths.size())
            ::send(fd, handover::kDisconnectMessage.data(), handover::kDisconnectMessage.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
    // Refused paths count as answered, so no path is in both lists: with 5 paths and 3 answers,
    // places 3 and 4 are added here.
    for (std::size_t i = answered; i < paths.size(); ++i)
        outcome.notReached.push_back(i);
    return outcome;
}
