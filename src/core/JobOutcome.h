#pragma once

#include <string>

// How one upload ended: the result text and what it means for the run, judged once,
// where the answer or the error is met, and carried unchanged to the item's row.
// Plain C++, so that the engine, which knows no toolkit, fills it in itself.

// The result text of a transfer that was cut off.
inline constexpr char kStoppedResult[] = "STOPPED";

// What an upload's outcome means for the run.
enum class JobFailure {
    None,     // uploaded
    File,     // this file or this one request failed: the next file may well work
    Server,   // the server could not be reached or dropped the connection: try again later
    Refused,  // the login, the share, the port or the certificate was refused: every file would fail
    Aborted,  // cut off on purpose
};

// Empty and None for success, kStoppedResult and Aborted for a transfer cut off,
// otherwise why it failed (UTF-8) and its kind.
struct JobOutcome {
    std::string result;
    JobFailure failure = JobFailure::None;
};

inline JobOutcome StoppedOutcome()
{
    return {kStoppedResult, JobFailure::Aborted};
}
