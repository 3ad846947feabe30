#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "core/UploadQueue.h"

// The number the kept list stores for a state, fixed for good by a table of its own:
// the enum's order may change, a list saved before may not. KeptStateOf reads every
// number a build ever stored (false for one none did).
int KeptStateCode(ItemState state);
bool KeptStateOf(int code, ItemState* state);

class ActivityLog;
class QueueStore;
class UploadList;
class wxEvtHandler;

// The joint between the upload list and its database, for when the user asks for the
// list to be kept ("/Queue/KeepList"): at start the kept rows come back, and from
// then on it follows the queue, one of its listeners, and hands every change of the
// rows to the store, which writes it off the window's thread. Lines about it go to
// the activity log.
class KeptList : private UploadQueueListener {
public:
    // The list, the log and the window outlive it; lines from the store's thread
    // reach the log through the window's event queue.
    KeptList(UploadList& list, ActivityLog& log, wxEvtHandler& window);
    ~KeptList() override;  // writes what is left; the database stays

    KeptList(const KeptList&) = delete;
    KeptList& operator=(const KeptList&) = delete;

    // At start, with the setting on, before any other path is added: brings the kept
    // rows back ("Uploading" ones as "Ready", uploaded ones never) and keeps the list.
    void Restore();
    // The setting was turned on (the list as it stands is written at once) or off
    // (the database is removed).
    void SetKeeping(bool keep);

    // $XDG_STATE_HOME/Brindlemoor/queue.sqlite, beside the activity log's file.
    static std::string DatabasePath();

private:
    bool OpenStore();
    void Attach();
    void Log(const wxString& line);
    // Hands the row's origin to the store unless it has it already.
    void KeepOrigin(const UploadQueue& queue, size_t row);

    void RowAdded(const UploadQueue& queue, size_t row) override;
    void RowMoved(const UploadQueue& queue, size_t from, size_t to) override;
    void RowChanged(const UploadQueue& queue, size_t row) override;
    void RowRemoved(const UploadQueue& queue, size_t row, ItemId id) override;
    void Cleared(const UploadQueue& queue) override;

    UploadList& m_list;
    ActivityLog& m_log;
    wxEvtHandler& m_window;
    std::unique_ptr<QueueStore> m_store;
    std::unordered_set<std::uint64_t> m_keptOrigins;  // origins the store has, by the queue's number
    UploadQueue::Subscription m_following;            // while the list is kept; goes before the store
};
