#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <wx/string.h>

#include "core/AdditionFilter.h"
#include "core/FileSizeFiller.h"
#include "core/UploadQueue.h"

struct ExaminedPath;

// A file found by something other than an added path's walk (a watched folder), as
// the walk would have found it.
struct FoundFile {
    wxString dirPart;    // ending in "/"
    std::string path;    // the bytes of its path
    std::string below;   // the part of `path` below the folder it was found in: "2009/a.jpg"
    struct stat info {};  // as it was found, following links
    WalkOriginRef origin;  // where it was found
};

// What became of one found file.
enum class FoundListing : std::uint8_t {
    Added,      // a new "Ready" row
    LeftOut,    // a pattern names it or a folder above it, or it was sent unchanged
    Listed,     // its row is "Ready" already: it stays one row
    Again,      // its row had ended otherwise ("Error", "Failed", ...): it is "Ready" again
    Sending,    // its row is being sent: it is for the caller to offer again once that ends
    OtherCase,  // a listed path differs from it only in letter case: not listed (a line says so)
};

// The upload list without a window: the queue, the one way paths come into it, and
// what the user does to its rows. Every source of paths (the dialogs, a drop, the
// command line, another program, and whatever comes later) adds through AddPath, so
// each gets the same directory part, the same walk, the same duplicate check and the
// same lines about what the check left out. Each addition has its rules too (files
// sent before unchanged, names that never go), and a line for what they left out: one
// for all the paths added under one Batch (the files of a dialog, a drop, the command
// line). The sizes the walk leaves for later are looked up from here too.
//
// Whoever shows or keeps the rows subscribes to the queue. Each operation here ends
// with the queue's Settled, once, also when it changed nothing; a Batch makes several
// of them one. The run changes the queue itself, without Settled.
//
// On the queue's thread only, as the queue is.
class UploadList {
public:
    // `wakeForSizes` is called on another thread when looked-up sizes are ready: it must
    // have the queue's thread call FillSizes() soon (the window's idle time, say).
    explicit UploadList(std::function<void()> wakeForSizes);
    UploadList(const UploadList&) = delete;
    UploadList& operator=(const UploadList&) = delete;

    UploadQueue& Queue() { return m_queue; }
    const UploadQueue& Queue() const { return m_queue; }

    // Lists a path the way every way of adding one does: its directory part is what
    // UploadDirName gives, followed by "/".
    void AddPath(const wxString& path);
    // The same with a directory part of the caller's.
    void AddPath(const wxString& dirPart, const wxString& path);
    // Files found by a watch, each judged by `rules` (not SetAddRules': whoever finds
    // them knows which rules hold for them) as a walk judges the files it finds: left
    // out when a pattern names its name or a folder of `below`, or when it was sent
    // unchanged into its directory part. A file whose row is listed stays one row; a
    // row that has ended (any state but "Ready" and not `sending`) is made "Ready"
    // again, the file being new since. What the rules left out gets no line: the
    // finder offers the same files again and again, and the log would fill with them.
    // One Settled for them all.
    std::vector<FoundListing> AddFound(const std::vector<FoundFile>& files, const AddRules& rules,
                                       const std::function<bool(ItemId)>& sending);
    // Start-up's restore of a kept list: `fill` puts the rows back into the queue.
    void Restore(const std::function<void(UploadQueue&)>& fill);

    // What the user does to the rows: as the queue's operations of the same names.
    bool Move(size_t from, size_t to);
    bool SetState(long row, ItemState state);
    bool SetPath(long row, const wxString& path);
    bool Remove(size_t row);
    // Removes every row in that state, from the bottom up; how many went.
    int RemoveWithState(ItemState state);
    void Clear();

    // While one lives, the operations above settle once, when the last Batch goes.
    class Batch {
    public:
        explicit Batch(UploadList& list) : m_list(list) { ++m_list.m_batches; }
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        UploadList& m_list;
    };

    // Takes in the sizes found since the last call and hands the next rows without one
    // to the looking thread. True while rows without a size remain.
    bool FillSizes();

    // Where the list's own lines go: a path it leaves out because a listed path
    // differs from it only in letter case.
    void SetLogLine(std::function<void(const wxString& line)> logLine) { m_logLine = std::move(logLine); }
    // Each addition's rules, asked for as it begins (once for the paths of one Batch);
    // without them nothing is left out.
    void SetAddRules(std::function<AddRules()> rules) { m_addRules = std::move(rules); }

private:
    void AddExamined(const wxString& dirPart, const ExaminedPath& examined);
    void Line(const wxString& line);
    void Settle();

    UploadQueue m_queue;
    FileSizeFiller m_sizes;
    int m_batches = 0;
    std::function<void(const wxString& line)> m_logLine;
    std::function<AddRules()> m_addRules;
    std::optional<AdditionFilter> m_filter;  // the rules and counts of the paths added under the Batch
};
