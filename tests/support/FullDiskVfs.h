#pragma once

#include <string>

// For the tests of the program's databases.

// The name of an SQLite VFS over the system's that fails every write with "disk full"
// while SetDiskFull(true) holds: what a full disk makes SQLite say, on demand.
const char* FullDiskVfs();
void SetDiskFull(bool full);

// The local date as a database moved aside carries it in its name: "2024-05-01".
std::string TodayText();
