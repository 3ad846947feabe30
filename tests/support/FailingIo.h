#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

// File operations that fail on demand, one at a time, for tests that prove a save or a
// batch loses nothing when the disk fails under it.
//
// A test program linked with brm_failing_io has the system calls of its own code (and
// of the libraries built in this tree) go through wrappers: open, mkostemp, write,
// fsync, rename and close. Only calls on paths below the watched folder, and on
// descriptors of files there, are counted; everything else passes untouched. Databases
// go through an SQLite VFS of the same kind (VfsName()), which counts and fails the
// database's own opens, reads, writes, syncs and truncations.
//
// A sweep: count the operations of one attempt (Count), then repeat the attempt, from
// the same start, once for each of them and each error (FaultsFor), with that one
// operation failing (Arm) and every other working.
namespace failio {

enum class Op { Open, Write, Sync, Rename, Close, DbOpen, DbRead, DbWrite, DbSync, DbTruncate };
constexpr std::size_t kOps = 10;
const char* NameOf(Op op);

using Counts = std::array<int, kOps>;

// The `nth` (from 0) call of `op` since Arm() fails with `error`, once.
struct Fault {
    Op op;
    int nth;
    int error;
};
std::string Describe(const Fault& fault);  // "write 3 of the attempt fails with EIO"

// Counts calls below `folder` from now on, failing none; the counts so far are gone.
void Watch(const std::string& folder);
// Stops counting; calls pass untouched.
void Unwatch();
// The calls counted since Watch() or Arm().
Counts Counted();
// From now on counts afresh, and fails the call `fault` names.
void Arm(const Fault& fault);
// Whether the armed fault has happened.
bool Fired();

// " 3 write, 1 fsync": the counts that are not 0.
std::string Summary(const Counts& counts);

// Every single fault an attempt with these counts can meet, for each error.
std::vector<Fault> FaultsFor(const Counts& counts, std::initializer_list<int> errors);

// The name of the failing VFS (registered on first use, not as the default).
const char* VfsName();

}  // namespace failio
