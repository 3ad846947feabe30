#include "upload/JobActivity.h"

#include <Poco/ThreadPool.h>

JobActivity::JobActivity(std::function<void()> body) : m_shared(std::make_shared<Shared>(std::move(body))) {}

JobActivity::~JobActivity()
{
    stop();
    wait();
}

void JobActivity::start()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->running)
        return;
    m_shared->stopped = false;
    m_shared->running = true;
    m_shared->held = m_shared;
    try {
        Poco::ThreadPool::defaultPool().start(m_shared->runner);
    } catch (...) {
        m_shared->running = false;
        m_shared->held.reset();
        throw;
    }
}

void JobActivity::stop()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->stopped = true;
}

bool JobActivity::isStopped() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->stopped;
}

bool JobActivity::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->running;
}

void JobActivity::wait()
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->done.wait(lock, [this] { return !m_shared->running; });
}

void JobActivity::Runner::run()
{
    // The share is taken over first: from here on the block lives at least as long
    // as this function, whoever destroys the JobActivity meanwhile.
    std::shared_ptr<Shared> shared;
    {
        std::lock_guard<std::mutex> lock(m_shared.mutex);
        shared = std::move(m_shared.held);
    }
    try {
        shared->body();
    } catch (...) {
        // The body keeps its exceptions to itself; one that does not is dropped
        // here rather than left to the pool, after which nothing of it may be touched.
    }
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->running = false;
        shared->done.notify_all();
    }
    // The last act: the share goes. When the JobActivity has gone already, the
    // block, this runner among it, goes with it; nothing of it is touched after.
}
