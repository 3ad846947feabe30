#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// What became of the paths a second start handed over, by their places in the list
// given.
struct HandOverOutcome {
    std::vector<std::size_t> notReached;  // never answered: every path when the service cannot be reached
    std::vector<std::size_t> refused;     // answered with the failure code (the window's log says why)
};

struct HandOverClientTimes {
    // A first instance that has just taken the instance lock makes its socket a
    // moment later.
    std::chrono::milliseconds serviceAppearsWithin{3000};
    // A running instance answers at once or not at all; the toolkit's own client
    // would wait ten minutes.
    std::chrono::milliseconds answerWithin{30000};
};

// The client side of the hand-over service, as a second start uses it: connects to
// the socket at `socketPath` with the topic "Tarnwick" and makes one request a path,
// each path's bytes as they are, in order. The requests go out while the answers
// come back, so a long list costs no round trip a path.
//
// Before the paths it asks for the window, with a poke of "activation" that carries
// `activationToken`, the desktop's token for this start (none when empty); it does so
// with no paths at all too. A poke is not answered, so an uploader that does not know
// this one (and takes it without a word, as the toolkit's channel does) is handed the
// paths all the same.
HandOverOutcome HandOverPaths(const std::string& socketPath, const std::vector<std::string>& paths,
                              HandOverClientTimes times = {}, const std::string& activationToken = std::string());
