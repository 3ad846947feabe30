// What the exclusion patterns cost a walk: the common set matched against a million
// names of a photo tree (a few of them its own matches), in nanoseconds a name.
// Prints "exclude_common_ns_per_name N".
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/ExcludePatterns.h"

int main()
{
    ExcludePatterns common;
    std::string reason;
    if (!ExcludePatterns::Parse(kCommonExcludes, &common, &reason)) {
        std::fprintf(stderr, "%s\n", reason.c_str());
        return 1;
    }
    std::vector<std::string> names;
    const int count = 1000000;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name,
                      i % 1000 == 0 ? "Thumbs.db"
                      : i % 97 == 0 ? "R\xC3\xA9union_%07d.mov.part"
                                    : "IMG_%07d.jpg",
                      i);
        names.push_back(name);
    }
    int matched = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& name : names)
        matched += common.Matches(name) ? 1 : 0;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (matched == 0) {
        std::fprintf(stderr, "nothing matched\n");
        return 1;
    }
    std::printf("exclude_common_ns_per_name %.0f\n", s * 1e9 / count);
    return 0;
}
