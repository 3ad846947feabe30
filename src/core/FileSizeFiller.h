#pragma once

#include <cstddef>

class UploadQueue;

// Looks up the sizes of the rows a walk listed without them (WalkPathBytes), a batch
// at a time, for the run's figures ("3.2 GiB left"). A listing of a big tree is then
// done at the pace of the folder listings, and the sizes follow while the window is
// idle. A file that cannot be looked at keeps the size 0; its upload says why.
class FileSizeFiller {
public:
    explicit FileSizeFiller(UploadQueue& queue) : m_queue(queue) {}

    // Looks up at most `budget` sizes; true while rows without one remain.
    bool Fill(size_t budget);

private:
    UploadQueue& m_queue;
    size_t m_next = 0;  // rows above it had their sizes when it last passed them
};
