#include "app/KeptList.h"

#include <chrono>
#include <memory>

#include <wx/event.h>

#include "app/ActivityLogFile.h"
#include "core/LogFormat.h"
#include "core/NarrowText.h"
#include "core/UploadList.h"
#include "service/QueueStore.h"
#include "ui/ActivityLog.h"

namespace {

// How long the first change of a batch waits for others before the batch is written:
// well within the fifth of a second a change may take to reach the disk.
constexpr std::chrono::milliseconds kGatherChanges{100};

struct KeptCode {
    ItemState state;
    int code;
};
const KeptCode kKeptCodes[] = {
    {ItemState::Ready, 0},    {ItemState::Error, 1},  {ItemState::Uploading, 2},
    {ItemState::Uploaded, 3}, {ItemState::Failed, 4}, {ItemState::Aborted, 5},
};
// Stored by earlier builds for a row whose Status showed the progress of its transfer;
// read as the upload it was.
constexpr int kKeptProgressCode = 6;

KeptRow RowOf(const UploadQueue& queue, size_t row)
{
    const long r = static_cast<long>(row);
    KeptRow kept;
    kept.id = queue.IdAt(r);
    kept.path = queue.PathBytes(r, &kept.pathUtf8);
    const wxString dirPart = queue.GetCell(r, COL_DIRPART);  // the bytes below live as long as it
    const wxScopedCharBuffer part = dirPart.utf8_str();
    kept.dirPart.assign(part.data(), part.length());
    kept.state = KeptStateCode(queue.StateAt(r));
    kept.size = queue.SizeKnown(r) ? static_cast<std::int64_t>(queue.SizeAt(r)) : -1;
    kept.origin = queue.OriginSerialAt(r);
    return kept;
}

// Gives the id of the row `step` places away. At the ends of the list this asks IdAt for row -1 or
// for the row just past the last.
ItemId Neighbour(const UploadQueue& queue, size_t row, int step)
{
    return queue.IdAt(static_cast<long>(row) + step);
}

}  // namespace

int KeptStateCode(ItemState state)
{
    for (const KeptCode& kept : kKeptCodes)
        if (kept.state == state)
            return kept.code;
    return KeptStateCode(ItemState::Error);  // every state has its row above
}

bool KeptStateOf(int code, ItemState* state)
{
    if (code == kKeptProgressCode) {
        *state = ItemState::Uploading;
        return true;
    }
    for (const KeptCode& kept : kKeptCodes) {
        if (kept.code == code) {
            *state = kept.state;
            return true;
        }
    }
    return false;
}

// Swaps the file name of the log's path: "/a/b/x.log" gives "/a/b/queue.sqlite". Without a slash,
// rfind gives npos, adding 1 wraps it to 0, and the bare file name is left.
std::string KeptList::DatabasePath()
{
    const std::string log = ActivityLogFilePath();
    return log.substr(0, log.rfind('/') + 1) + "queue.sqlite";
}

KeptList::KeptList(UploadList& list, ActivityLog& log, wxEvtHandler& window)
    : m_list(list), m_log(log), m_window(window)
{
}

KeptList::~KeptList()
{
    m_following.Reset();
    m_store.reset();
}

void KeptList::Log(const wxString& line)
{
    m_log.WriteLine(line);
}

// Callers run this before they hand over the row itself, so the store has the origin by the time a
// row refers to it. Serial 0 means the row has no origin.
void KeptList::KeepOrigin(const UploadQueue& queue, size_t row)
{
    // Once for all the rows of a tree, before the first of them.
    const std::uint64_t serial = queue.OriginSerialAt(static_cast<long>(row));
    if (serial == 0 || !m_keptOrigins.insert(serial).second)
        return;
    const WalkOriginRef origin = queue.OriginAt(static_cast<long>(row));
    KeptOrigin kept;
    kept.id = serial;
    kept.listed = origin->listed;
    kept.real = origin->real;
    m_store->OriginAdded(std::move(kept));
}

bool KeptList::OpenStore()
{
    const std::string path = DatabasePath();
    QueueStore::Problem problem;
    m_store = QueueStore::Open(path, kGatherChanges, &problem);
    if (m_store) {
        // From the store's thread: the line is written on the window's.
        wxEvtHandler* window = &m_window;
        ActivityLog* log = &m_log;
        m_store->SetReport([window, log, path](bool ok, const std::string& reason) {
            const wxString line = ok ? FormatQueueStoreLine(LogMsg::QueueSavedAgain, LogTimeStamp(), FromNarrow(path))
                                     : FormatQueueStoreLine(LogMsg::QueueNotSaved, LogTimeStamp(), FromNarrow(path),
                                                            wxString::FromUTF8(reason));
            window->CallAfter([log, line] { log->WriteLine(line); });
        });
        return true;
    }
    // Another program's list is its own: not read, not written, not moved.
    if (problem.inUse)
        Log(FormatQueueStoreLine(LogMsg::QueueInUse, LogTimeStamp(), FromNarrow(path)));
    else if (problem.movedTo.empty())
        Log(FormatQueueStoreLine(LogMsg::QueueUnreadableKept, LogTimeStamp(), FromNarrow(path),
                                 wxString::FromUTF8(problem.reason)));
    else
        Log(FormatQueueStoreLine(LogMsg::QueueUnreadable, LogTimeStamp(), FromNarrow(path),
                                 wxString::FromUTF8(problem.reason), FromNarrow(problem.movedTo)));
    return false;
}

void KeptList::Attach()
{
    m_following = m_list.Queue().Subscribe(*this);
}

void KeptList::Restore()
{
    if (!OpenStore())
        return;
    std::vector<ItemId> dropped;  // uploaded, or no longer fit to be listed
    std::string reason;
    bool read = false;
    int back = 0;
    // Rows of a folder share their directory part: made once for each run of them.
    std::string partBytes;
    wxString part;
    // Where the walk found the rows: a restored row is still sent only from there.
    std::unordered_map<std::uint64_t, WalkOriginRef> origins;
    m_list.Restore([&](UploadQueue& queue) {
        const auto takeOrigin = [&](const KeptOrigin& origin) {
            origins.emplace(origin.id, std::make_shared<const WalkOrigin>(WalkOrigin{origin.listed, origin.real}));
        };
        const auto takeRow = [&](const KeptRow& row) {
            if (row.dirPart != partBytes) {
                partBytes = row.dirPart;
                part = wxString::FromUTF8(partBytes.data(), partBytes.size());
            }
            ItemState state = ItemState::Ready;
            if (!KeptStateOf(row.state, &state) || state == ItemState::Uploaded) {
                dropped.push_back(row.id);
                return;
            }
            // The transfer it was in ended with the program.
            if (state == ItemState::Uploading)
                state = ItemState::Ready;
            const std::uint64_t size = row.size < 0 ? kUnknownSize : static_cast<std::uint64_t>(row.size);
            WalkOriginRef origin;
            if (row.origin != 0) {
                const auto found = origins.find(row.origin);
                // Found by a walk, but where is no longer known: it is not sent
                // unchecked, and the user sees it.
                if (found == origins.end())
                    state = ItemState::Error;
                else
                    origin = found->second;
            }
            if (queue.Restore(row.id, part, row.path, row.pathUtf8, state, size, origin, origin ? row.origin : 0)) {
                ++back;
                if (origin)
                    m_keptOrigins.insert(row.origin);
            } else {
                dropped.push_back(row.id);
            }
        };
        read = m_store->ReadOrigins(takeOrigin, &reason) && m_store->ReadAll(takeRow, &reason);
        if (!read)
            queue.Clear();
    });
    if (!read) {
        const std::string path = m_store->Path();
        m_store.reset();
        const std::string movedTo = QueueStore::MoveAside(path);
        if (movedTo.empty())
            Log(FormatQueueStoreLine(LogMsg::QueueUnreadableKept, LogTimeStamp(), FromNarrow(path),
                                     wxString::FromUTF8(reason)));
        else
            Log(FormatQueueStoreLine(LogMsg::QueueUnreadable, LogTimeStamp(), FromNarrow(path),
                                     wxString::FromUTF8(reason), FromNarrow(movedTo)));
        return;
    }
    for (const ItemId id : dropped)
        m_store->Removed(id);
    for (const auto& origin : origins)
        if (!m_keptOrigins.count(origin.first))
            m_store->OriginRemoved(origin.first);
    m_log.WriteCount(LogMsg::QueueRestored, back);
    Attach();
}

void KeptList::SetKeeping(bool keep)
{
    if (!keep) {
        m_following.Reset();
        const std::string path = m_store ? m_store->Path() : DatabasePath();
        m_store.reset();
        m_keptOrigins.clear();
        // Refused when another program has it: that list is not this window's to drop.
        QueueStore::Remove(path);
        return;
    }
    if (m_store || !OpenStore())
        return;
    // The list as it stands, at once, in its order.
    const UploadQueue& queue = m_list.Queue();
    m_store->Cleared();
    m_keptOrigins.clear();
    for (size_t row = 0; row < queue.size(); ++row) {
        KeepOrigin(queue, row);
        m_store->Added(RowOf(queue, row), Neighbour(queue, row, -1), 0);
    }
    Attach();
}

void KeptList::RowAdded(const UploadQueue& queue, size_t row)
{
    KeepOrigin(queue, row);
    m_store->Added(RowOf(queue, row), Neighbour(queue, row, -1), Neighbour(queue, row, +1));
}

void KeptList::RowMoved(const UploadQueue& queue, size_t, size_t row)
{
    m_store->Moved(queue.IdAt(static_cast<long>(row)), Neighbour(queue, row, -1), Neighbour(queue, row, +1));
}

// The origin is offered again here, because the changed row may carry one the store has not been
// given.
void KeptList::RowChanged(const UploadQueue& queue, size_t row)
{
    KeepOrigin(queue, row);
    m_store->Changed(RowOf(queue, row));
}

void KeptList::RowRemoved(const UploadQueue&, size_t, ItemId id)
{
    m_store->Removed(id);
}

void KeptList::Cleared(const UploadQueue&)
{
    m_keptOrigins.clear();
    m_store->Cleared();
}
