#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/UploadQueue.h"

// Looks up the sizes of the rows a walk listed without them (WalkPathBytes), for the
// run's figures ("3.2 GiB left"). A listing of a big tree is then done at the pace of
// the folder listings, and the sizes follow.
//
// The look-ups run on a thread of their own at the lowest priority, a batch at a
// time: a million of them take seconds, which neither the window nor a run of small
// files (whose next file starts from the window's thread) should wait for, and a file
// system that hangs holds up no one. The queue is touched only on its own thread, in
// Fill(). A file that cannot be looked at keeps the size 0; its upload says why.
class FileSizeFiller {
public:
    // `wake` is called on the looking thread when a batch of sizes is ready: it must
    // have the queue's thread call Fill() soon (the window's idle time, say).
    FileSizeFiller(UploadQueue& queue, std::function<void()> wake);
    // Does not wait for a look-up in progress: the thread ends after it.
    ~FileSizeFiller();
    FileSizeFiller(const FileSizeFiller&) = delete;
    FileSizeFiller& operator=(const FileSizeFiller&) = delete;

    // On the queue's thread: the sizes found since the last call go into the queue, and
    // the next rows without one (at most `batch`) go to the looking thread unless it is
    // busy. True while rows without a size remain.
    bool Fill(size_t batch);

private:
    struct Request {
        ItemId id;
        size_t row;  // where it stood when handed over
        std::string path;
    };
    struct Found {
        ItemId id;
        size_t row;
        std::uint64_t size;
    };
    struct Shared;

    void Take(const std::vector<Found>& found);
    static void Look(const std::shared_ptr<Shared>& shared);

    UploadQueue& m_queue;
    std::shared_ptr<Shared> m_shared;  // with the looking thread, which outlives us when busy
    bool m_started = false;
    bool m_handedOver = false;  // a batch is out and not yet taken back
    size_t m_next = 0;          // rows above it had their sizes when it last passed them
};
