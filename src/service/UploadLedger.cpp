// The ledger's database: opened as a database of the program's own that holds a
// ledger, entries looked up from any thread, and batches of entries written by the
// writer's thread.
//
// An entry is a row of `sent`, keyed by the number of the server's folder (`targets`:
// mode, host, port, share and directory part) and the name sent; the local file's
// folder is a number too (`folders`), and its name is kept only when it differs from
// the name sent. A tree of a million files thus costs its folders' texts once and
// about 72 bytes a file (bench/ledger.sh).
#include "service/UploadLedger.h"
#include "service/ShownText.h"

#include <algorithm>

#include <sqlite3.h>

namespace {

// Marks the file as this program's upload ledger (PRAGMA application_id): "BRML".
constexpr int kApplicationId = 0x42524d4c;

// Texts are blobs, so SQLite compares them byte by byte, with no case folding. `sent` has no rowid
// and lies in the order of its primary key: the rows of one target sit together, sorted by name. A
// NULL lname stands for the name sent.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS targets(id INTEGER PRIMARY KEY, https INTEGER NOT NULL, host BLOB NOT NULL,"
    " port INTEGER NOT NULL, share BLOB NOT NULL, dir BLOB NOT NULL, UNIQUE(host, port, https, share, dir));"
    "CREATE TABLE IF NOT EXISTS folders(id INTEGER PRIMARY KEY, path BLOB NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS sent(target INTEGER NOT NULL, name BLOB NOT NULL, folder INTEGER NOT NULL,"
    " lname BLOB, device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL,"
    " ctime INTEGER NOT NULL, sent INTEGER NOT NULL, PRIMARY KEY(target, name)) WITHOUT ROWID;";

// The numbers of this many folders at most are kept in memory; then they are
// forgotten and asked for again.
constexpr size_t kIdsKept = 4096;

// The statements the ledger prepares, by the numbers it keeps them under.
enum Statement {
    FindTarget,
    InsertTarget,
    FindFolder,
    InsertFolder,
    FolderPath,
    FindEntry,
    FolderEntries,
    PutEntry,
};

// The bytes are not copied (SQLITE_STATIC): the string must stay alive and unchanged until the
// statement has been stepped. An empty string is bound as an empty blob, not as NULL, so the NOT
// NULL columns accept it.
void BindBytes(sqlite3_stmt* stmt, int column, const std::string& bytes)
{
    sqlite3_bind_blob(stmt, column, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
}

// SQLite gives a null pointer for an empty blob as well as for NULL, so both come out as an empty
// string; a caller that must tell them apart asks for the column's type first.
std::string ColumnBytes(sqlite3_stmt* stmt, int column)
{
    const void* bytes = sqlite3_column_blob(stmt, column);
    return bytes ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
                 : std::string();
}

// device, inode, size, mtime and ctime, from column `first` on.
void ReadFigures(sqlite3_stmt* stmt, int first, LedgerFile* file)
{
    // SQLite's integers are signed: a device or inode number of 2^63 or more is stored as a
    // negative one by Apply, and the cast gives the same number back.
    file->device = static_cast<std::uint64_t>(sqlite3_column_int64(stmt, first));
    file->inode = static_cast<std::uint64_t>(sqlite3_column_int64(stmt, first + 1));
    file->size = sqlite3_column_int64(stmt, first + 2);
    file->mtimeNs = sqlite3_column_int64(stmt, first + 3);
    file->ctimeNs = sqlite3_column_int64(stmt, first + 4);
}

// The file's name is left out, as a target's number stands for a whole server folder. The mode is
// a single character and needs no separator; zero bytes keep the other parts apart: https, port
// 443, host h, share s and directory d give 1443, h, s and d with a zero byte between neighbours.
std::string TargetKey(const LedgerTarget& target)
{
    std::string key;
    key.reserve(target.host.size() + target.share.size() + target.dir.size() + 12);
    key += target.https ? '1' : '0';
    key += std::to_string(target.port);
    key += '\0';
    key += target.host;
    key += '\0';
    key += target.share;
    key += '\0';
    key += target.dir;
    return key;
}

// "/home/ann/photos/a.jpg": "/home/ann/photos/" and "a.jpg".
size_t NameStart(const std::string& path)
{
    // Counted from after the slash, so the folder part keeps it and folder plus name gives the
    // path again. A path without a slash has an empty folder.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

void Remember(std::unordered_map<std::string, std::int64_t>& ids, const std::string& key, std::int64_t id)
{
    if (ids.size() >= kIdsKept)
        ids.clear();
    ids[key] = id;
}

}  // namespace

std::unique_ptr<UploadLedger> UploadLedger::Open(const std::string& path, std::chrono::milliseconds gather,
                                                 Problem* problem, const char* vfs)
{
    const OwnDatabase::Kind kind{kApplicationId, SHOWN_TEXT("It is not an upload ledger"), kSchema};
    std::unique_ptr<OwnDatabase> file = OwnDatabase::Open(path, kind, problem, vfs);
    if (!file)
        return nullptr;
    return std::unique_ptr<UploadLedger>(new UploadLedger(std::move(file), gather));
}

// m_db and m_path are read from m_file, so m_file has to be initialized before them. m_writer
// starts its thread as soon as it is built, and that thread calls Write on this object.
UploadLedger::UploadLedger(std::unique_ptr<OwnDatabase> file, std::chrono::milliseconds gather)
    : m_file(std::move(file)), m_db(m_file->Handle()), m_path(m_file->Path()),
      m_writer(gather, [this](const std::vector<Change>& batch, std::string* reason) { return Write(batch, reason); })
{
}

UploadLedger::~UploadLedger()
{
    // Stopped here, while the members that Write uses still exist: Stop gives what is waiting one
    // last try and joins the thread.
    m_writer.Stop();
}

// Returns before the entry is on the disk: Find and FolderOf see it only once the writer's batch
// is committed, so a caller that needs it there calls Flush first.
void UploadLedger::Record(LedgerEntry entry)
{
    m_writer.Hand(Change{Change::Record, std::move(entry)});
}

// Goes through the same queue as the entries, so it removes those recorded before it and leaves
// those recorded after.
void UploadLedger::Clear()
{
    m_writer.Hand(Change{Change::Clear, LedgerEntry()});
}

// The report runs after Write has released m_dbMutex, so it may look entries up. It must not call
// Flush, which can wait for a batch that counts as settled only when the report has returned.
void UploadLedger::SetReport(std::function<void(bool, const std::string&)> report)
{
    m_writer.SetReport(std::move(report));
}

void UploadLedger::Flush()
{
    m_writer.Flush();
}

sqlite3_stmt* UploadLedger::Statement(int which, const char* sql)
{
    return m_file->Statement(static_cast<size_t>(which), sql);
}

bool UploadLedger::Exec(const char* sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Gives the number of a server folder: 0 when there is none and `make` is false, -1 when the
// database fails. The caller holds m_dbMutex, which guards the statements and both maps of
// numbers.
std::int64_t UploadLedger::TargetId(const LedgerTarget& target, bool make)
{
    const std::string key = TargetKey(target);
    const auto known = m_targetIds.find(key);
    // A remembered 0 means looked for and not there. It answers a plain lookup, but with `make`
    // set the search goes on, so that the row is added and its number replaces the 0.
    if (known != m_targetIds.end() && (known->second != 0 || !make))
        return known->second;
    const auto bind = [&](sqlite3_stmt* stmt) {
        sqlite3_bind_int(stmt, 1, target.https ? 1 : 0);
        BindBytes(stmt, 2, target.host);
        sqlite3_bind_int(stmt, 3, target.port);
        BindBytes(stmt, 4, target.share);
        BindBytes(stmt, 5, target.dir);
    };
    sqlite3_stmt* find =
        Statement(FindTarget, "SELECT id FROM targets WHERE https=? AND host=? AND port=? AND share=? AND dir=?");
    if (!find)
        return -1;
    bind(find);
    int rc = sqlite3_step(find);
    std::int64_t id = rc == SQLITE_ROW ? sqlite3_column_int64(find, 0) : 0;
    sqlite3_reset(find);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return -1;
    if (id == 0 && make) {
        sqlite3_stmt* insert =
            Statement(InsertTarget, "INSERT INTO targets(https, host, port, share, dir) VALUES(?, ?, ?, ?, ?)");
        if (!insert)
            return -1;
        bind(insert);
        if (sqlite3_step(insert) != SQLITE_DONE)
            return -1;
        id = sqlite3_last_insert_rowid(m_db);
    }
    Remember(m_targetIds, key, id);
    return id;
}

// Unlike TargetId, this adds a missing folder without being asked to; Apply calls it inside the
// write transaction.
std::int64_t UploadLedger::FolderId(const std::string& folder)
{
    const auto known = m_folderIds.find(folder);
    if (known != m_folderIds.end())
        return known->second;
    sqlite3_stmt* find = Statement(FindFolder, "SELECT id FROM folders WHERE path=?");
    if (!find)
        return -1;
    BindBytes(find, 1, folder);
    const int rc = sqlite3_step(find);
    std::int64_t id = rc == SQLITE_ROW ? sqlite3_column_int64(find, 0) : 0;
    sqlite3_reset(find);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return -1;
    if (id == 0) {
        sqlite3_stmt* insert = Statement(InsertFolder, "INSERT INTO folders(path) VALUES(?)");
        if (!insert)
            return -1;
        BindBytes(insert, 1, folder);
        if (sqlite3_step(insert) != SQLITE_DONE)
            return -1;
        id = sqlite3_last_insert_rowid(m_db);
    }
    Remember(m_folderIds, folder, id);
    return id;
}

// An unknown server folder, a missing entry and a failed read all give false and leave `sent` as
// it was, so false does not prove that the file was never sent.
bool UploadLedger::FindLocked(const LedgerTarget& target, LedgerEntry* sent)
{
    const std::int64_t targetId = TargetId(target, false);
    if (targetId <= 0)
        return false;
    sqlite3_stmt* stmt = Statement(FindEntry, "SELECT f.path, s.lname, s.device, s.inode, s.size, s.mtime, s.ctime,"
                                              " s.sent FROM sent s JOIN folders f ON f.id=s.folder"
                                              " WHERE s.target=? AND s.name=?");
    if (!stmt)
        return false;
    sqlite3_bind_int64(stmt, 1, targetId);
    BindBytes(stmt, 2, target.name);
    const bool found = sqlite3_step(stmt) == SQLITE_ROW;
    if (found) {
        sent->target = target;
        LedgerFile& file = sent->file;
        file.path = ColumnBytes(stmt, 0);
        // Folder /photos/ with a NULL lname and the sent name a.jpg gives /photos/a.jpg; with
        // lname b.jpg it gives /photos/b.jpg.
        if (sqlite3_column_type(stmt, 1) == SQLITE_NULL)
            file.path += target.name;
        else
            file.path += ColumnBytes(stmt, 1);
        ReadFigures(stmt, 2, &file);
        sent->sentMs = sqlite3_column_int64(stmt, 7);
    }
    // A statement left on its row would keep its read open.
    sqlite3_reset(stmt);
    return found;
}

bool UploadLedger::Find(const LedgerTarget& target, LedgerEntry* sent)
{
    std::lock_guard<std::mutex> lock(m_dbMutex);
    return FindLocked(target, sent);
}

bool UploadLedger::HoldsUnchanged(const LedgerTarget& target, const LedgerFile& now)
{
    LedgerEntry sent;
    return Find(target, &sent) && SentUnchanged(sent, target, now);
}

// Reads a server folder's entries under one lock, so that many files can then be checked without
// the database. What is written afterwards does not show in the result.
LedgerFolder UploadLedger::FolderOf(const LedgerTarget& folder)
{
    LedgerFolder entries;
    std::lock_guard<std::mutex> lock(m_dbMutex);
    const std::int64_t targetId = TargetId(folder, false);
    if (targetId <= 0)
        return entries;
    // LedgerFolder::Find needs this order for its binary search. SQLite sorts blobs by unsigned
    // bytes, just as std::string compares, so the two agree.
    sqlite3_stmt* stmt = Statement(FolderEntries, "SELECT name, folder, lname, device, inode, size, mtime, ctime"
                                                  " FROM sent WHERE target=? ORDER BY name");
    if (!stmt)
        return entries;
    sqlite3_bind_int64(stmt, 1, targetId);
    // The local folders by their numbers: mostly one for a whole server folder.
    std::vector<std::pair<std::int64_t, std::uint32_t>> folders;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        LedgerFolder::Sent sent;
        sent.name = ColumnBytes(stmt, 0);
        const std::int64_t folderId = sqlite3_column_int64(stmt, 1);
        auto known = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == folderId; });
        if (known == folders.end()) {
            // The second number is the folder's place in m_folders, which is filled below in the
            // same order: rows of folders 7, 7 and 12 get the places 0, 0 and 1.
            folders.emplace_back(folderId, static_cast<std::uint32_t>(folders.size()));
            known = folders.end() - 1;
        }
        sent.folder = known->second;
        sent.ownName = sqlite3_column_type(stmt, 2) == SQLITE_NULL;
        if (!sent.ownName)
            sent.localName = ColumnBytes(stmt, 2);
        ReadFigures(stmt, 3, &sent.file);
        entries.m_sent.push_back(std::move(sent));
    }
    sqlite3_reset(stmt);
    bool read = rc == SQLITE_DONE;
    for (const auto& f : folders) {
        // After a first failure no more paths are read and the whole result is dropped, since a
        // missing path would shift the places that the entries refer to.
        sqlite3_stmt* path = read ? Statement(FolderPath, "SELECT path FROM folders WHERE id=?") : nullptr;
        if (path) {
            sqlite3_bind_int64(path, 1, f.first);
            read = sqlite3_step(path) == SQLITE_ROW;
            entries.m_folders.push_back(ColumnBytes(path, 0));
            sqlite3_reset(path);
        }
        read = read && path;
    }
    // A ledger that cannot be read holds nothing: the files are sent again.
    if (!read)
        return LedgerFolder();
    return entries;
}

const LedgerFolder::Sent* LedgerFolder::Find(const std::string& name) const
{
    const auto found = std::lower_bound(m_sent.begin(), m_sent.end(), name,
                                        [](const Sent& sent, const std::string& n) { return sent.name < n; });
    return found == m_sent.end() || found->name != name ? nullptr : &*found;
}

bool LedgerFolder::HoldsUnchanged(const std::string& name, const LedgerFile& now) const
{
    return HoldsUnchanged(name, now.path, now);
}

bool LedgerFolder::HoldsUnchanged(const std::string& name, const std::string& path, const LedgerFile& now) const
{
    const Sent* found = Find(name);
    if (!found)
        return false;
    // The path sent from, without putting it together.
    const std::string& folder = m_folders[found->folder];
    const std::string& localName = found->ownName ? found->name : found->localName;
    // The order matters: a path shorter than the folder fails the first comparison, so the second
    // never starts beyond the path's end, which would throw. With folder /photos/ (8 bytes) the
    // name is compared from byte 8 on.
    if (path.compare(0, folder.size(), folder) != 0 || path.compare(folder.size(), std::string::npos, localName) != 0)
        return false;
    return SameFigures(found->file, now);
}

// Runs on the writer's thread and holds m_dbMutex for the whole batch, so lookups wait and never
// see half of it.
bool UploadLedger::Write(const std::vector<Change>& batch, std::string* reason)
{
    std::lock_guard<std::mutex> lock(m_dbMutex);
    bool cleared = false;
    const auto apply = [&] {
        // Applied in the order handed over: a Clear removes what the batch put before it, and
        // later entries stay. The first failure ends the batch, which the writer keeps and hands
        // in again.
        for (const Change& change : batch) {
            cleared = cleared || change.kind == Change::Clear;
            if (!Apply(change))
                return false;
        }
        return true;
    };
    if (!m_file->WriteTransaction(apply, reason)) {
        // Numbers given out in the transaction that was undone are no one's.
        m_targetIds.clear();
        m_folderIds.clear();
        return false;
    }
    // What a cleared ledger held goes from the disk too.
    if (cleared)
        Exec("VACUUM");
    // VACUUM cannot run inside a transaction, so it comes after. Its result is not looked at: the
    // batch is written by then, and false would make the writer write it again.
    return true;
}

bool UploadLedger::Apply(const Change& change)
{
    if (change.kind == Change::Clear) {
        // Once the rows are gone SQLite may give their numbers to other folders, so a remembered
        // number could lead to the wrong row.
        m_targetIds.clear();
        m_folderIds.clear();
        return Exec("DELETE FROM sent") && Exec("DELETE FROM folders") && Exec("DELETE FROM targets");
    }
    const LedgerEntry& entry = change.entry;
    const std::int64_t target = TargetId(entry.target, true);
    const size_t nameStart = NameStart(entry.file.path);
    const std::int64_t folder = FolderId(entry.file.path.substr(0, nameStart));
    if (target <= 0 || folder <= 0)
        return false;
    // The primary key is target and name, so a file sent to the same place again replaces its row
    // and only the latest sending is kept.
    sqlite3_stmt* stmt = Statement(PutEntry, "INSERT OR REPLACE INTO sent(target, name, folder, lname, device, inode,"
                                             " size, mtime, ctime, sent) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!stmt)
        return false;
    sqlite3_bind_int64(stmt, 1, target);
    BindBytes(stmt, 2, entry.target.name);
    sqlite3_bind_int64(stmt, 3, folder);
    // Mostly the file went by its own name: then it is not kept twice.
    if (entry.file.path.compare(nameStart, std::string::npos, entry.target.name) != 0)
        sqlite3_bind_blob(stmt, 4, entry.file.path.data() + nameStart,
                          static_cast<int>(entry.file.path.size() - nameStart), SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 5, static_cast<sqlite3_int64>(entry.file.device));
    sqlite3_bind_int64(stmt, 6, static_cast<sqlite3_int64>(entry.file.inode));
    sqlite3_bind_int64(stmt, 7, entry.file.size);
    sqlite3_bind_int64(stmt, 8, entry.file.mtimeNs);
    sqlite3_bind_int64(stmt, 9, entry.file.ctimeNs);
    sqlite3_bind_int64(stmt, 10, entry.sentMs);
    return sqlite3_step(stmt) == SQLITE_DONE;
}
