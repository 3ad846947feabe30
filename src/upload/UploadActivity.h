#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "upload/ConnectionPool.h"
#include "upload/JobActivity.h"
#include "upload/UploadConnection.h"
#include "upload/UploadRequest.h"

class UploadSource;

// One upload of one file, run once on a worker of POCO's default thread pool.
// Everything it needs is copied in by the constructor; the worker writes only the
// outcome (the result text and its cause) and the byte counters, and then raises
// `finished`. The main thread polls isFinished(), or is woken by the finished
// callback.
class UploadActivity {
public:
    // `path` is the file's name as its bytes, as the file system knows it.
    UploadActivity(const std::string& path, const std::string& user, const std::string& password,
                   const std::string& host, int port, bool secure, const std::string& share,
                   const std::string& directory);
    // Cuts a transfer still in progress off and waits for the worker to return.
    ~UploadActivity();

    UploadActivity(const UploadActivity&) = delete;
    UploadActivity& operator=(const UploadActivity&) = delete;

    // Hands the job to a worker, once; throws what the pool throws when it has no
    // thread to spare.
    void Start() { m_activity.start(); }
    // Returns once the worker has let go of the job (at once when it never started).
    void Wait() { m_activity.wait(); }
    // Both: starts the job and returns its outcome once the worker has let go of it.
    JobOutcome RunToEnd();
    bool isFinished() const { return m_finished.load(std::memory_order_acquire); }
    // Meaningful once isFinished(): the result text, its cause and the cause's kind.
    std::string result() const { return m_outcome.result; }
    JobCause Cause() const { return m_outcome.cause; }
    JobFailure Failure() const { return m_outcome.Kind(); }
    // Meaningful once isFinished(): the HTTPS handshake resumed an earlier TLS session.
    bool ResumedSession() const { return m_resumedSession; }
    const std::string& Path() const { return m_path; }
    // Meaningful once isFinished(): the file as it was opened, and found again after its
    // last byte for an upload that succeeded (UploadSource::Unchanged); false when it
    // was never opened.
    bool OpenedFile(struct stat* opened) const;

    // Any thread, any time: bytes of the file sent so far, and the file's size (0
    // until the file has been opened).
    unsigned long long BytesSent() const { return m_bytesSent.load(std::memory_order_relaxed); }
    unsigned long long BytesTotal() const { return m_bytesTotal.load(std::memory_order_relaxed); }

    // Set before Start(): the worker calls it as its very last act, after raising
    // finished, on its own thread. It must not touch the job, which may be gone by then.
    void SetFinishedCallback(std::function<void()> callback) { m_finishedCallback = std::move(callback); }
    // Set before Start(): the place, free of links, where the file was found when it
    // was listed. A file that no longer lies there is refused before anything is sent.
    void SetFoundAt(const std::string& foundAt) { m_foundAt = foundAt; }

    // Set before Start(), on the main thread: the job takes its connection from
    // `pool` when one is there for its server, and leaves it there when the answer
    // keeps it open. It reserves its connection at once, so that the next job's may
    // be opened ahead without taking this one's. Without a pool every upload opens
    // and closes its own connection.
    void SetConnectionPool(std::shared_ptr<ConnectionPool> pool);

    // Any thread, any time: cuts this job's transfer off, at whatever stage it is (the
    // name lookup, the connect, the handshake, the file being read, a send or the wait
    // for the answer), and returns at once. Once the job has finished it changes nothing.
    void CutOff() { m_cutOff.Cut(); }

    // No byte sent or received for this long ends a transfer with a time-out
    // (two minutes; tests make it shorter).
    static int StallTimeoutMs() { return s_stallTimeoutMs.load(); }
    static void SetStallTimeoutMs(int ms) { s_stallTimeoutMs.store(ms); }

private:
    void runActivity();
    void Upload(UploadStage& stage);
    // One request and its answer on `connection`; true when it may carry another.
    // `waitedIdle`: the connection stood idle before this request. `bodyWritten`
    // tells, also when it throws, whether the whole body had gone out.
    bool Exchange(UploadConnection& connection, UploadSource& source, const std::string& head,
                  const MultipartEnvelope& envelope, bool waitedIdle, bool& bodyWritten, UploadStage stage);
    void SetFileBytesSent(unsigned long long bodyBytes, std::size_t before);

    std::function<void()> m_finishedCallback;
    std::atomic<bool> m_finished{false};
    JobOutcome m_outcome;
    bool m_resumedSession = false;
    std::string m_path;
    std::string m_user;
    std::string m_password;
    std::string m_host;
    int m_port;
    bool m_secure;
    std::string m_share;
    std::string m_directory;
    std::string m_foundAt;
    struct stat m_opened {};
    bool m_wasOpened = false;
    std::atomic<unsigned long long> m_bytesSent{0};
    std::atomic<unsigned long long> m_bytesTotal{0};
    UploadCutOff m_cutOff;
    std::shared_ptr<ConnectionPool> m_pool;
    std::unique_ptr<ConnectionPool::Claim> m_claim;  // let go as the body ends
    JobActivity m_activity;                          // after all the body uses: the first to go

    static std::atomic<int> s_stallTimeoutMs;
};
