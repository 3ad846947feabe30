#include "core/WalkOrigin.h"

std::string JoinRealPath(const std::string& dir, const std::string& name)
{
    return (dir == "/" ? std::string() : dir) + "/" + name;
}

std::string FoundAt(const WalkOrigin* origin, const std::string& path)
{
    if (!origin || origin->listed.empty())
        return std::string();
    if (origin->listed.back() != '/')
        return path == origin->listed ? origin->real : std::string();
    if (path.size() <= origin->listed.size() || path.compare(0, origin->listed.size(), origin->listed) != 0)
        return std::string();
    return JoinRealPath(origin->real, path.substr(origin->listed.size()));
}
