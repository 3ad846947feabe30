// A kept upload list read back at start from a database that may be damaged in any
// way: opened and checked, its origins and rows read and put back into a queue as
// the kept list puts them, then one more row kept at its end, as the next change
// after a start would be.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>

#include "FuzzSupport.h"
#include "core/UploadQueue.h"
#include "core/WalkOrigin.h"
#include "service/QueueStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return FuzzDatabaseFile(data, size, [](const std::string& path) {
        QueueStore::Problem problem;
        std::unique_ptr<QueueStore> store = QueueStore::Open(path, std::chrono::milliseconds(0), &problem);
        if (!store)
            return;
        UploadQueue queue;
        std::unordered_map<std::uint64_t, WalkOriginRef> origins;
        std::string reason;
        const bool read =
            store->ReadOrigins(
                [&](const KeptOrigin& origin) {
                    origins.emplace(origin.id, std::make_shared<const WalkOrigin>(WalkOrigin{origin.listed, origin.real}));
                },
                &reason) &&
            store->ReadAll(
                [&](const KeptRow& row) {
                    if (row.state < 0 || row.state > static_cast<int>(ItemState::Aborted))
                        return;
                    const auto found = origins.find(row.origin);
                    const WalkOriginRef origin = found == origins.end() ? WalkOriginRef() : found->second;
                    queue.Restore(row.id, wxString::FromUTF8(row.dirPart.data(), row.dirPart.size()), row.path,
                                  row.pathUtf8, static_cast<ItemState>(row.state),
                                  row.size < 0 ? kUnknownSize : static_cast<std::uint64_t>(row.size), origin,
                                  origin ? row.origin : 0);
                },
                &reason);
        if (!read)
            return;
        const ItemId above = queue.empty() ? 0 : queue.IdAt(static_cast<long>(queue.size() - 1));
        KeptRow last;
        last.path = "/brm-fuzz/a path no kept list holds";
        if (!queue.AppendName(wxString(), last.path, ItemState::Ready))
            return;
        last.id = queue.IdAt(static_cast<long>(queue.size() - 1));
        store->Added(last, above, 0);
        store->Flush();
    });
}
