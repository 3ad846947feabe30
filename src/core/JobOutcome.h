#pragma once

#include <string>

// How one upload ended: the result text and its cause, judged once, where the answer
// or the error is met, and carried unchanged to the item's row. Plain C++, so that
// the engine, which knows no toolkit, fills it in itself.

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

// Why an upload ended as it did, named where the engine found it: what follows (the
// line that ends a run, the wait for the server) reads this, never the result text.
enum class JobCause {
    None,    // uploaded
    CutOff,  // the transfer was cut off
    // Refused: every further file would meet the same.
    LoginRefused,       // a 401: the user name or the password
    ShareRefused,       // a 403: the share
    PortInvalid,        // no port a socket can take
    SecureSetupFailed,  // no secure transport to be had: our certificate, its key, the CA file
    PeerNotTrusted,     // the server's certificate did not pass the check
    HandshakeRefused,   // the secure handshake failed, or the server refused our certificate by an alert
    // The server's: worth another try later.
    HostNotFound,
    ConnectionRefused,
    TimedOut,
    ConnectionLost,  // reset, closed or broken off while the request or its answer went
    NoAnswer,        // the whole file went, and the connection ended unanswered
    ServerFailed,    // a 5xx answer
    NetworkFailed,   // any other failure of the network
    // This file's or this request's.
    StatusRefused,    // an answer other than 200, 401, 403 and 5xx
    NotConfirmed,     // a 200 without "FILE UPLOAD: OK"
    EarlyAnswer,      // a 200 that came before the whole file had gone
    AnswerBrokeOff,   // "FILE UPLOAD: OK" came, the rest of the answer never did
    FileUnreadable,   // the file could not be found, opened or read
    NotRegularFile,   // a folder, a device, a pipe
    FileMoved,        // the path leads elsewhere than when it was listed
    FileChanged,      // the file changed while it was sent
    FileNameRefused,  // the name holds a control character
    Unknown,          // an exception of no known kind
};

// What a cause means for the run: the one place where that is decided.
inline JobFailure KindOf(JobCause cause)
{
    switch (cause) {
    case JobCause::None: return JobFailure::None;
    case JobCause::CutOff: return JobFailure::Aborted;
    case JobCause::LoginRefused:
    case JobCause::ShareRefused:
    case JobCause::PortInvalid:
    case JobCause::SecureSetupFailed:
    case JobCause::PeerNotTrusted:
    case JobCause::HandshakeRefused: return JobFailure::Refused;
    case JobCause::HostNotFound:
    case JobCause::ConnectionRefused:
    case JobCause::TimedOut:
    case JobCause::ConnectionLost:
    case JobCause::NoAnswer:
    case JobCause::ServerFailed:
    case JobCause::NetworkFailed: return JobFailure::Server;
    case JobCause::StatusRefused:
    case JobCause::NotConfirmed:
    case JobCause::EarlyAnswer:
    case JobCause::AnswerBrokeOff:
    case JobCause::FileUnreadable:
    case JobCause::NotRegularFile:
    case JobCause::FileMoved:
    case JobCause::FileChanged:
    case JobCause::FileNameRefused:
    case JobCause::Unknown: break;
    }
    return JobFailure::File;
}

// Empty and None for success, kStoppedResult and CutOff for a transfer cut off,
// otherwise why it failed (UTF-8) and its cause.
struct JobOutcome {
    std::string result;
    JobCause cause = JobCause::None;

    JobFailure Kind() const { return KindOf(cause); }
};

inline JobOutcome StoppedOutcome()
{
    return {kStoppedResult, JobCause::CutOff};
}
