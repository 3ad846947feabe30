#include "service/FileLookPool.h"

#include <algorithm>

#include <unistd.h>

bool SentAndUnchanged(const SentFolder* held, const std::string& name, const std::string& listed,
                      const struct stat& st, std::string& path)
{
    if (!held || !held->Knows(name))
        return false;
    path.assign(listed).append(name);
    return held->HoldsUnchanged(name, path, st);
}

FileLookPool::FileLookPool(std::size_t threads, const std::atomic<bool>& stopping) : m_stopping(stopping)
{
    threads = std::max<std::size_t>(threads, 1);
    try {
        for (std::size_t i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { Work(); });
    } catch (...) {
        // Those that started end again; a pool without one cannot look at anything.
        Quit();
        throw;
    }
}

FileLookPool::~FileLookPool()
{
    Quit();
    for (const auto& batch : m_order)
        for (FolderFiles& files : batch->folders)
            if (files.fd >= 0) {
                ::close(files.fd);
                files.fd = -1;
            }
}

void FileLookPool::Quit()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads)
        if (thread.joinable())
            thread.join();
    m_threads.clear();
}

std::size_t FileLookPool::Workers()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 4);
}

void FileLookPool::Hand(std::vector<FolderFiles> folders)
{
    if (folders.empty())
        return;
    auto batch = std::make_unique<Batch>();
    batch->folders = std::move(folders);
    m_folders += batch->folders.size();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_todo.push_back(batch.get());
    }
    m_order.push_back(std::move(batch));
    m_work.notify_one();
}

std::vector<FolderFiles> FileLookPool::Next()
{
    if (m_order.empty())
        return {};
    Batch& head = *m_order.front();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&] { return head.done; });
    }
    std::vector<FolderFiles> folders = std::move(head.folders);
    m_order.pop_front();
    m_folders -= folders.size();
    return folders;
}

void FileLookPool::Work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return m_quit || !m_todo.empty(); });
        if (m_quit)
            return;
        Batch* batch = m_todo.front();
        m_todo.pop_front();
        lock.unlock();
        for (FolderFiles& files : batch->folders)
            LookAt(files);
        lock.lock();
        batch->done = true;
        // The one waiting wants the head, whichever batch that is.
        m_done.notify_all();
    }
}

void FileLookPool::LookAt(FolderFiles& files) const
{
    files.looks.assign(files.names.size(), EntryLook{});
    files.verdicts.assign(files.names.size(), SentVerdict::Ask);
    // What was sent into the folder's server folder: asked for at its first file that
    // needs it, once for the folder.
    bool asked = false;
    std::unique_ptr<SentFolder> held;
    std::string path;
    for (std::size_t i = 0; i < files.names.size(); ++i) {
        if (m_stopping)
            return;
        EntryLook& look = files.looks[i];
        look = LookAtEntry(files.fd, files.names[i].c_str());
        if (!files.sent || look.kind != EntryLook::Kind::File || look.changedNs < files.since ||
            look.changedNs >= files.until)
            continue;
        if (!asked) {
            asked = true;
            held = files.sent->Folder(files.sentDir);
        }
        files.verdicts[i] = SentAndUnchanged(held.get(), files.names[i], files.listed, look.st, path)
                                ? SentVerdict::Unchanged
                                : SentVerdict::Not;
    }
}
