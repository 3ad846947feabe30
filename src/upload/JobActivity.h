#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <Poco/Runnable.h>

// Runs a body once on a thread of POCO's default thread pool, as Poco::Activity
// does (start, stop, isRunning, wait), with one difference that matters to whoever
// destroys it: wait() returns only once the pool's thread has let go of everything
// the object owns. Poco::Activity's wait() can return while its thread is still
// inside setting the event it waits on (or before, once the running mark is down),
// so destroying it then frees an event that is still in use.
//
// What the thread touches lives in a block that the thread holds a share of for
// as long as it runs; its last act is to give that share up, after telling the
// waiters. The object may be destroyed at any time after wait() returned.
class JobActivity {
public:
    explicit JobActivity(std::function<void()> body);
    // Marks it stopped and waits for a body still running.
    ~JobActivity();
    JobActivity(const JobActivity&) = delete;
    JobActivity& operator=(const JobActivity&) = delete;

    // Hands the body to the default thread pool; while it runs, a second start()
    // does nothing. Throws what the pool throws when it has no thread to spare.
    void start();
    // Only marks it stopped: the body decides whether to look.
    void stop();
    bool isStopped() const;
    bool isRunning() const;
    // Returns once the body has returned and its thread has let go of this object.
    void wait();

private:
    struct Shared;
    class Runner : public Poco::Runnable {
    public:
        explicit Runner(Shared& shared) : m_shared(shared) {}
        void run() override;

    private:
        Shared& m_shared;
    };
    struct Shared {
        explicit Shared(std::function<void()> body) : body(std::move(body)), runner(*this) {}
        std::function<void()> body;
        Runner runner;
        mutable std::mutex mutex;
        std::condition_variable done;
        bool running = false;
        bool stopped = false;
        std::shared_ptr<Shared> held;  // the running thread's share, set by start()
    };

    std::shared_ptr<Shared> m_shared;
};
