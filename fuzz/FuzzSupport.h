#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// What the fuzz targets share: a folder of their own and inputs written as files.

// A private folder of this process, made at the first call and removed at its end.
const std::string& FuzzFolder();

// Replaces the file at `path` with the input's bytes.
void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size);

// The input as a database file that a store reads back at start: written at a path
// in FuzzFolder() with no journal beside it, handed to `restore`, and removed with
// whatever the restore left (moved-aside copies, journals) before the next input.
// A restore target is one call of this, for example
//   return FuzzDatabaseFile(data, size, [](const std::string& path) { ... });
int FuzzDatabaseFile(const std::uint8_t* data, std::size_t size, const std::function<void(const std::string&)>& restore);
