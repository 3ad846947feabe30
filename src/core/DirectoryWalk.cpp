#include "core/DirectoryWalk.h"

#include <set>
#include <utility>

#include <sys/stat.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include "core/NarrowText.h"
#include "core/UploadQueue.h"

namespace {

// Directories on the way from the added directory down to the one being listed, by
// device and inode: a link back to any of them would make the walk endless.
using DirKey = std::pair<dev_t, ino_t>;

// photos/ and 2009 give photos/2009/. Below the share's root ("/", a directory added
// with a trailing separator) a subdirectory is 2009/, like every other part.
wxString SubdirPart(const wxString& dirPart, const wxString& name)
{
    return (dirPart == "/" ? wxString() : dirPart) + name + "/";
}

class Walker {
public:
    explicit Walker(const WalkSink& sink) : m_sink(sink) {}

    void WalkDirectory(const wxString& dirPart, const std::string& path, const DirKey& key)
    {
        if (!m_active.insert(key).second)
            return;  // already being walked further up: a link loop
        try {
            Poco::DirectoryIterator end;
            for (Poco::DirectoryIterator it(path); it != end; ++it) {
                const std::string entryPath = it.path().toString();
                struct stat st;
                // stat follows links; an entry that vanished since the listing, or a
                // link that leads nowhere, cannot be examined and is skipped.
                if (::stat(entryPath.c_str(), &st) != 0)
                    continue;
                if (S_ISDIR(st.st_mode))
                    WalkDirectory(SubdirPart(dirPart, FromNarrow(it.name())), entryPath, DirKey(st.st_dev, st.st_ino));
                else
                    m_sink(dirPart, FromNarrow(entryPath), state::Ready);
            }
        } catch (const Poco::Exception&) {
            // The listing could not be opened or broke off: keep what was added.
        }
        m_active.erase(key);
    }

private:
    const WalkSink& m_sink;
    std::set<DirKey> m_active;
};

} // namespace

void WalkPath(const wxString& dirPart, const wxString& path, const WalkSink& sink)
{
    if (path.empty())
        return;
    const std::string narrow = ToNarrow(path);
    struct stat st;
    if (::stat(narrow.c_str(), &st) != 0) {
        // Missing, or cannot be examined: listed as an error, never uploaded.
        sink(dirPart, path, state::Error);
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        sink(dirPart, path, state::Ready);
        return;
    }
    Walker(sink).WalkDirectory(dirPart, narrow, DirKey(st.st_dev, st.st_ino));
}
