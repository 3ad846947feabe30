#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include <Poco/Timespan.h>

#include "upload/UploadConnection.h"

// Where a connection goes. A connection is only ever handed to a job whose
// settings name the same server, port and mode.
struct ConnectionTarget {
    std::string host;
    Poco::UInt16 port = 0;
    bool secure = false;

    bool operator<(const ConnectionTarget& other) const
    {
        return std::tie(host, port, secure) < std::tie(other.host, other.port, other.secure);
    }
    bool operator==(const ConnectionTarget& other) const
    {
        return host == other.host && port == other.port && secure == other.secure;
    }
};

// The connections of a run that no job holds: those the server kept open after an
// answer, and those opened ahead for the next file while the current one is sent.
// On a real link each new connection costs a round trip (two more for a TLS
// handshake) before the first byte of a request can go: kept or opened ahead, that
// cost is paid while another file's request and answer are under way, not between
// two files.
//
// A connection belongs to no item of the list: it goes to whichever job for the
// same target asks next, and to one job at a time. A job reserves (Claim) on the
// main thread, as it is made, so that the next job's connection can be opened
// ahead without taking the one this job will use; its worker then takes it (Take),
// and gives it back after an answer that keeps it open (Keep).
//
// All methods may be called from any thread; one mutex guards the pool.
class ConnectionPool {
public:
    // Waits without progress end after `stall`, as for a job's own connection.
    explicit ConnectionPool(Poco::Timespan stall);
    // Closes every connection and waits for those being opened to give up.
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // One job's use of the pool: while it lives, the job counts as using a
    // connection to its target. Give it back by letting it go.
    class Claim {
    public:
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        const ConnectionTarget& target() const { return m_target; }

    private:
        friend class ConnectionPool;
        Claim(ConnectionPool& pool, ConnectionTarget target, std::uint64_t entry, std::uint64_t generation)
            : m_pool(pool), m_target(std::move(target)), m_entry(entry), m_generation(generation)
        {
        }
        ConnectionPool& m_pool;
        ConnectionTarget m_target;
        std::uint64_t m_entry;       // the idle or opening connection reserved, 0 for none
        std::uint64_t m_generation;  // CloseAll() since makes what it gives back unwanted
    };

    // As a job is made: reserves the newest idle connection to `target`, or one
    // being opened ahead, if there is one free.
    std::unique_ptr<Claim> ClaimFor(const ConnectionTarget& target);

    // The job's worker: the reserved connection, handed to `cutOff`, once open and
    // still usable; null when there is none and the job opens its own. What became
    // free after the reservation is left for the jobs still to come. A connection still being opened is waited for;
    // `cutOff` ends the wait with the exception of a cut-off transfer.
    std::unique_ptr<UploadConnection> Take(Claim& claim, UploadCutOff& cutOff);

    // The job's worker, after an answer that left `connection` open: it waits for the
    // next job. After CloseAll() since the claim, it is closed instead.
    void Keep(Claim& claim, std::unique_ptr<UploadConnection> connection);
    // The job's worker, after a whole answer that closed its connection: this server
    // closes each one, so the next file's connection is opened ahead from now on.
    void Closed(Claim& claim);

    // Opens a connection to `target` on a thread of its own for the next job, unless
    // a free one is idle or on its way, or the server keeps its connections and one
    // is in use (it comes back with its answer). A failure leaves nothing behind: the
    // next job opens its own and meets the failure itself.
    void OpenAhead(const ConnectionTarget& target);

    // Closes every idle connection and cuts off those being opened. Connections in
    // use are closed when their jobs are done with them.
    void CloseAll();

    // For tests: idle connections to `target` still open (those found closed go),
    // and connections being opened.
    std::size_t IdleCount(const ConnectionTarget& target);
    std::size_t OpeningCount() const;

private:
    struct Entry {
        std::uint64_t id = 0;
        ConnectionTarget target;
        std::unique_ptr<UploadConnection> connection;  // null while being opened
        std::shared_ptr<UploadCutOff> cutOff;          // the opener's, while being opened
        bool claimed = false;
    };
    struct Opener {
        std::thread thread;
        std::shared_ptr<bool> done;  // guarded by m_mutex
    };

    void Release(Claim& claim);
    void RunOpener(std::uint64_t id, ConnectionTarget target, std::shared_ptr<UploadCutOff> cutOff,
                   std::shared_ptr<bool> done);
    std::list<Entry>::iterator Find(std::uint64_t id);
    void ReapOpeners();  // with m_mutex held: joins the openers that are done

    const Poco::Timespan m_stall;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::list<Entry> m_entries;  // oldest first
    std::list<Opener> m_openers;
    std::map<ConnectionTarget, int> m_inUse;   // claims alive
    std::map<ConnectionTarget, bool> m_keeps;  // what the last whole answer did
    std::uint64_t m_nextId = 1;
    std::uint64_t m_generation = 0;
};
