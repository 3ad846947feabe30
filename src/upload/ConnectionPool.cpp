#include "upload/ConnectionPool.h"

#include <chrono>
#include <vector>

#include <Poco/Net/NetException.h>

namespace {

// How often a wait for a connection being opened looks at the job's cut-off.
constexpr std::chrono::milliseconds kSlice(50);
// Connections being opened at once, whatever asks for more.
constexpr std::size_t kMostOpeners = 8;

}  // namespace

ConnectionPool::Claim::~Claim()
{
    m_pool.Release(*this);
}

ConnectionPool::ConnectionPool(Poco::Timespan stall) : m_stall(stall) {}

ConnectionPool::~ConnectionPool()
{
    CloseAll();
    std::list<Opener> openers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        openers.swap(m_openers);
    }
    // Each was cut off: they return within a slice of their wait.
    for (Opener& opener : openers)
        opener.thread.join();
}

std::list<ConnectionPool::Entry>::iterator ConnectionPool::Find(std::uint64_t id)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (it->id == id)
            return it;
    return m_entries.end();
}

std::unique_ptr<ConnectionPool::Claim> ConnectionPool::ClaimFor(const ConnectionTarget& target)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_inUse[target];
    // The newest idle one first: it has carried the last request, so the server
    // has not yet timed it out and its congestion window is open.
    Entry* chosen = nullptr;
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->claimed || !(it->target == target))
            continue;
        if (it->connection) {
            chosen = &*it;
            break;
        }
        if (!chosen)
            chosen = &*it;  // being opened: taken only when nothing is idle
    }
    std::uint64_t entry = 0;
    if (chosen) {
        chosen->claimed = true;
        entry = chosen->id;
    }
    return std::unique_ptr<Claim>(new Claim(*this, target, entry, m_generation));
}

void ConnectionPool::Release(Claim& claim)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_inUse[claim.m_target] <= 0)
        m_inUse.erase(claim.m_target);
    if (claim.m_entry) {
        const auto it = Find(claim.m_entry);
        if (it != m_entries.end())
            it->claimed = false;  // never taken: free for the next job
        claim.m_entry = 0;
    }
    m_changed.notify_all();
}

std::unique_ptr<UploadConnection> ConnectionPool::Take(Claim& claim, UploadCutOff& cutOff)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(m_stall.totalMicroseconds());
    for (;;) {
        std::unique_ptr<UploadConnection> connection;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Only what was reserved as the job was made: anything else that is free
            // now was opened ahead for a job still to come.
            const auto it = claim.m_entry ? Find(claim.m_entry) : m_entries.end();
            if (it == m_entries.end()) {
                claim.m_entry = 0;  // none, or it failed or was closed meanwhile
                return nullptr;
            }
            if (!it->connection) {
                // Still being opened: it is nearer than a connection of our own.
                if (cutOff.IsCut())
                    throw Poco::Net::InvalidSocketException("upload cut off");
                if (std::chrono::steady_clock::now() >= deadline) {
                    it->claimed = false;
                    claim.m_entry = 0;
                    return nullptr;
                }
                m_changed.wait_for(lock, kSlice);
                continue;
            }
            connection = std::move(it->connection);
            m_entries.erase(it);
            claim.m_entry = 0;
        }
        // Checked outside the lock: a TLS connection may read what came unasked.
        if (connection->StillOpen()) {
            connection->HandTo(&cutOff);
            return connection;
        }
        connection->Drop();
        return nullptr;
    }
}

void ConnectionPool::Keep(Claim& claim, std::unique_ptr<UploadConnection> connection)
{
    connection->HandTo(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_keeps[claim.m_target] = true;
        if (claim.m_generation == m_generation) {
            Entry entry;
            entry.id = m_nextId++;
            entry.target = claim.m_target;
            entry.connection = std::move(connection);
            m_entries.push_back(std::move(entry));
            m_changed.notify_all();
            return;
        }
    }
    // The settings were saved or the run ended while it was in use.
    connection->Close();
}

void ConnectionPool::Closed(Claim& claim)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keeps[claim.m_target] = false;
}

void ConnectionPool::OpenAhead(const ConnectionTarget& target)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ReapOpeners();
    for (const Entry& entry : m_entries)
        if (!entry.claimed && entry.target == target)
            return;
    const auto inUse = m_inUse.find(target);
    const auto keeps = m_keeps.find(target);
    if (inUse != m_inUse.end() && keeps != m_keeps.end() && keeps->second)
        return;
    if (m_openers.size() >= kMostOpeners)
        return;

    Entry entry;
    entry.id = m_nextId++;
    entry.target = target;
    entry.cutOff = std::make_shared<UploadCutOff>();
    Opener opener;
    opener.done = std::make_shared<bool>(false);
    opener.thread = std::thread(&ConnectionPool::RunOpener, this, entry.id, target, entry.cutOff, opener.done);
    m_entries.push_back(std::move(entry));
    m_openers.push_back(std::move(opener));
}

void ConnectionPool::RunOpener(std::uint64_t id, ConnectionTarget target, std::shared_ptr<UploadCutOff> cutOff,
                               std::shared_ptr<bool> done)
{
    auto connection = std::make_unique<UploadConnection>(*cutOff, m_stall);
    try {
        UploadStage stage = UploadStage::Connecting;
        connection->Open(target.host, target.port, target.secure, stage);
        connection->HandTo(nullptr);
    } catch (...) {
        connection.reset();  // the job that would have had it opens its own
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = Find(id);
        if (it != m_entries.end()) {
            if (connection) {
                it->connection = std::move(connection);
                it->cutOff.reset();
            } else {
                m_entries.erase(it);
            }
        }
        m_changed.notify_all();
    }
    if (connection)
        connection->Close();  // closed while it was being opened
    std::lock_guard<std::mutex> lock(m_mutex);
    *done = true;
}

void ConnectionPool::ReapOpeners()
{
    for (auto it = m_openers.begin(); it != m_openers.end();) {
        if (*it->done) {
            it->thread.join();  // past its last use of the pool
            it = m_openers.erase(it);
        } else {
            ++it;
        }
    }
}

void ConnectionPool::CloseAll()
{
    std::vector<std::unique_ptr<UploadConnection>> idle;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_generation;
        for (Entry& entry : m_entries) {
            if (entry.connection)
                idle.push_back(std::move(entry.connection));
            else if (entry.cutOff)
                entry.cutOff->Cut();
        }
        m_entries.clear();
        m_keeps.clear();
        ReapOpeners();
        m_changed.notify_all();
    }
    for (auto& connection : idle)
        connection->Close();
}

std::size_t ConnectionPool::IdleCount(const ConnectionTarget& target)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t count = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->connection && it->target == target && !it->claimed) {
            if (!it->connection->StillOpen()) {
                it->connection->Drop();
                it = m_entries.erase(it);
                continue;
            }
            ++count;
        }
        ++it;
    }
    return count;
}

std::size_t ConnectionPool::OpeningCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t count = 0;
    for (const Entry& entry : m_entries)
        count += entry.connection ? 0 : 1;
    return count;
}
