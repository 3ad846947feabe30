// What the system's change notices say to the folder watcher.
#include <cerrno>

#include <iterator>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "service/FolderWatchLoop.h"

void BRMFolderWatcher::Loop::ReadEvents()
{
    // 64 KiB holds some 2,000 notices; a few readings a wake-up let the files due be
    // taken even while a flood goes on.
    alignas(inotify_event) char buffer[64 * 1024];
    std::optional<std::int64_t> drained;
    for (int reading = 0; reading < 16 && !m_stopping; ++reading) {
        const std::int64_t stamp = FileClockNs();
        const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Read to the end: every change made before `stamp` has been told.
            if (got < 0 && errno == EAGAIN)
                drained = stamp;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            OnEvent(*event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (m_overflowSince && !m_stopping) {
        const std::int64_t since = *m_overflowSince;
        m_overflowSince.reset();
        Tell({WatchNotice::Kind::NoticesLost, std::string(), 0, 0});
        Rescan(since);
    }
    if (drained)
        SetDrained(*drained);
}

// Before the thread sleeps: nothing waiting to be read means every change until now
// has been told.
void BRMFolderWatcher::Loop::NoteDrained()
{
    const std::int64_t stamp = FileClockNs();
    int waiting = 0;
    if (m_inotify >= 0 && ::ioctl(m_inotify, FIONREAD, &waiting) == 0 && waiting == 0)
        SetDrained(stamp);
}

void BRMFolderWatcher::Loop::SetDrained(std::int64_t stamp)
{
    m_lastDrained = stamp;
    for (auto at = m_recent.begin(); at != m_recent.end();)
        at = at->second.changedNs < stamp ? m_recent.erase(at) : std::next(at);
}

void BRMFolderWatcher::Loop::OnEvent(const inotify_event& event)
{
    // Notices were lost from the moment the queue was full, which is after it was last
    // read to the end: the files changed since then are looked for.
    if (event.mask & IN_Q_OVERFLOW) {
        if (!m_overflowSince)
            m_overflowSince = m_lastDrained;
        return;
    }
    const std::string name = event.len ? std::string(event.name) : std::string();
    for (const std::uint32_t folder : m_tree.ByWatch(event.wd))
        if (m_tree.Live(folder) && m_tree[folder].wd == event.wd)
            OnFolderEvent(folder, event.mask, name);
}

void BRMFolderWatcher::Loop::OnFolderEvent(std::uint32_t folder, std::uint32_t mask, const std::string& name)
{
    if (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        OnFolderGone(folder, mask);
        return;
    }
    if (name.empty() || (m_leaveOut && m_leaveOut(name)))
        return;
    const std::uint32_t child = m_tree.Child(folder, name);
    if (mask & (IN_DELETE | IN_MOVED_FROM)) {
        m_settle.Forget(folder, name);
        // A notice may come after the folder of that name was made anew and found.
        if (child != kNoFolder && !StillThere(child))
            Drop(child);
        return;
    }
    if (mask & IN_ISDIR) {
        // Made, moved in, or its attributes changed (it may be readable now).
        if (child != kNoFolder && StillThere(child))
            return;
        if (child != kNoFolder)
            Drop(child);
        Relook(folder, name);
        return;
    }
    // A file, a link or what else: once it has settled it is looked at again.
    m_settle.Wait(folder, name, Clock::now() + m_limits.settle);
}

void BRMFolderWatcher::Loop::OnFolderGone(std::uint32_t folder, std::uint32_t mask)
{
    const WatchFolder& f = m_tree[folder];
    if (f.parent == kNoFolder) {
        RootGone(f.root);
        return;
    }
    // Deleted, or its disk unmounted: the watch is gone, and with the disk gone the folder
    // it was mounted on may stand there again. Moved: its parent's notice has dealt with
    // it, unless the parent is scanned, or a link led to it from elsewhere.
    const bool moved = (mask & IN_MOVE_SELF) != 0;
    if (moved && StillThere(folder))
        return;
    const std::uint32_t parent = f.parent;
    const std::string name = f.name;
    const bool again = (mask & IN_UNMOUNT) || (moved && f.placed);
    Drop(folder);
    if (again)
        Relook(parent, name);
}

void BRMFolderWatcher::Loop::Rescan(std::int64_t since)
{
    WideWalk walk(*this);
    for (std::size_t root = 0; root < m_roots.size() && !m_stopping; ++root) {
        const std::uint32_t folder = m_roots[root].folder;
        if (folder == kNoFolder)
            continue;
        const int fd = OpenFolder(folder, O_RDONLY);
        if (fd < 0) {
            RootGone(root);
            continue;
        }
        ListFolder(folder, fd, since, true);
        ::close(fd);
    }
}
