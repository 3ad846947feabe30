#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <wx/string.h>

#include "core/JobOutcome.h"

// One upload of one file, running on a worker. The scheduler reads it on the main
// thread only; the worker writes nothing else that the scheduler reads.
class UploadJob {
public:
    virtual ~UploadJob() = default;  // cuts a transfer still running off, and waits for the worker

    virtual bool IsFinished() const = 0;
    // Meaningful once finished: the outcome's text, its kind and its cause (JobOutcome).
    virtual wxString Result() const = 0;
    virtual JobFailure Failure() const = 0;
    virtual JobCause Cause() const = 0;
    // Bytes of the file sent so far, and the file's size (0 until it has been opened).
    virtual std::uint64_t BytesSent() const = 0;
    virtual std::uint64_t BytesTotal() const = 0;
    // Cuts the transfer off; returns at once.
    virtual void Abort() = 0;
    // Returns once the job has finished (after Abort(), promptly).
    virtual void Wait() = 0;
    // The run has written the job's outcome as uploaded: the server took the file. Told
    // once, on the main thread, and never for a file that failed, was cut off or was
    // refused; what the server took is written down from here (the upload ledger).
    virtual void Uploaded() {}
};

// Starts jobs: the scheduler's one way to reach the engine.
class UploadStarter {
public:
    virtual ~UploadStarter() = default;

    // Starts the upload of `path`, the bytes of the file's name as the file system knows
    // it, into the item's directory part `dirPart` (below the share) with the
    // connection settings as they are now. `foundAt`, when not empty,
    // is the link-free place where the walk found the file (FoundAt()): a file that no
    // longer lies there is refused. `onFinished` is called once, on the worker, as its
    // very last act. Returns null when the settings cannot be had.
    virtual std::unique_ptr<UploadJob> StartUpload(const std::string& path, const wxString& dirPart,
                                                   const std::string& foundAt, std::function<void()> onFinished) = 0;
    // A job has just started and another "Ready" item waits: the starter may get the
    // next upload's connection ready meanwhile. It belongs to no item: whichever job
    // starts next with the same server takes it.
    virtual void PrepareNext() {}
    // How many files may be sent at once from now on (1 or more): asked each time
    // another upload could start, so that a saved change applies from the next file.
    virtual int FilesAtOnce() { return 1; }
    // The run has ended: the starter lets go of what it kept for the run's files (the
    // settings it read, the connections it holds open).
    virtual void ReleaseKept() {}
    // The settings have just been saved: what applies to transfers already running
    // (the rate limit) applies from now on, and no connection made for the old server,
    // port or mode is kept.
    virtual void SettingsSaved() {}
};
