// Changes handed over from the queue's thread to the store's writer, which gathers
// them and writes a batch at a time. Opening, checking and reading the database live
// in QueueStoreFile.cpp; what a batch does to it in QueueStoreWrite.cpp.
#include "service/QueueStore.h"

#include <sqlite3.h>

QueueStore::QueueStore(std::unique_ptr<OwnDatabase> file, std::chrono::milliseconds gather)
    : m_file(std::move(file)), m_db(m_file->Handle()), m_path(m_file->Path()),
      m_writer(gather, [this](const std::vector<Change>& batch, std::string* reason) { return Write(batch, reason); })
{
}

QueueStore::~QueueStore()
{
    m_writer.Stop();
}

void QueueStore::Added(KeptRow row, std::uint64_t above, std::uint64_t below)
{
    m_writer.Hand(Change{Change::Add, std::move(row), above, below});
}

void QueueStore::OriginAdded(KeptOrigin origin)
{
    KeptRow row;
    row.id = origin.id;
    row.path = std::move(origin.listed);
    row.dirPart = std::move(origin.real);
    m_writer.Hand(Change{Change::AddOrigin, std::move(row), 0, 0});
}

void QueueStore::OriginRemoved(std::uint64_t id)
{
    KeptRow row;
    row.id = id;
    m_writer.Hand(Change{Change::RemoveOrigin, std::move(row), 0, 0});
}

void QueueStore::Moved(std::uint64_t id, std::uint64_t above, std::uint64_t below)
{
    KeptRow row;
    row.id = id;
    m_writer.Hand(Change{Change::Move, std::move(row), above, below});
}

void QueueStore::Changed(KeptRow row)
{
    m_writer.Hand(Change{Change::Update, std::move(row), 0, 0});
}

void QueueStore::Removed(std::uint64_t id)
{
    KeptRow row;
    row.id = id;
    m_writer.Hand(Change{Change::Remove, std::move(row), 0, 0});
}

void QueueStore::Cleared()
{
    m_writer.Hand(Change{Change::Clear, KeptRow(), 0, 0});
}

void QueueStore::SetReport(std::function<void(bool, const std::string&)> report)
{
    m_writer.SetReport(std::move(report));
}

void QueueStore::Flush()
{
    m_writer.Flush();
}
