/*
 * Turns a stat result into a LedgerFile and compares entries field by field; SentUnchanged joins
 * SameTarget and SameFile, so a single differing field makes a file count as changed.
 */
#include "service/LedgerEntry.h"

#include <utility>

namespace {

std::int64_t Nanoseconds(const struct timespec& t)
{
    // The cast comes before the product, so that it is worked out in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

LedgerFile LedgerFileOf(std::string path, const struct stat& st)
{
    LedgerFile file;
    file.path = std::move(path);
    file.device = static_cast<std::uint64_t>(st.st_dev);
    file.inode = static_cast<std::uint64_t>(st.st_ino);
    file.size = static_cast<std::int64_t>(st.st_size);
    file.mtimeNs = Nanoseconds(st.st_mtim);
    file.ctimeNs = Nanoseconds(st.st_ctim);
    return file;
}

bool SameTarget(const LedgerTarget& a, const LedgerTarget& b)
{
    return a.https == b.https && a.port == b.port && a.host == b.host && a.share == b.share && a.dir == b.dir &&
           a.name == b.name;
}

bool SameFigures(const LedgerFile& a, const LedgerFile& b)
{
    // The path is left out, so two hard links to one file compare equal here but not in SameFile.
    return a.inode == b.inode && a.device == b.device && a.size == b.size && a.mtimeNs == b.mtimeNs &&
           a.ctimeNs == b.ctimeNs;
}

bool SameFile(const LedgerFile& a, const LedgerFile& b)
{
    return SameFigures(a, b) && a.path == b.path;
}

bool SentUnchanged(const LedgerEntry& sent, const LedgerTarget& target, const LedgerFile& now)
{
    return SameTarget(sent.target, target) && SameFile(sent.file, now);
}
