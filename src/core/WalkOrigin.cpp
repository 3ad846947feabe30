/*
 * Turns a row's path into its resolved one by matching text against the origin's listed place and
 * swapping that prefix.
 */
#include "core/WalkOrigin.h"

#include "core/NarrowText.h"

std::string JoinRealPath(const std::string& dir, const std::string& name)
{
    return (dir == "/" ? std::string() : dir) + "/" + name;
}

std::string FoundAt(const WalkOrigin* origin, const wxString& path)
{
    if (!origin || origin->listed.empty())
        return std::string();
    const std::string narrow = ToNarrow(path);
    if (origin->listed.back() != '/')
        return narrow == origin->listed ? origin->real : std::string();
    // The listed "/" ends the prefix at a whole name: "photos/" takes "photos/a.jpg", but neither
    // "photos2/a.jpg" nor "photos/" itself.
    if (narrow.size() <= origin->listed.size() || narrow.compare(0, origin->listed.size(), origin->listed) != 0)
        return std::string();
    return JoinRealPath(origin->real, narrow.substr(origin->listed.size()));
}
