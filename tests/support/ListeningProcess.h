#pragma once

#include <string>
#include <vector>

#include <Poco/Pipe.h>
#include <Poco/Process.h>

// A program of ours started as a child for a test: it says "listening on HOST:PORT"
// as its first line once it takes connections.
//
// Starts `program` with `args`, its standard output on `out`, and reads that first
// line into `firstLine`. Returns the process with the port it listens on; one that
// says anything else is killed, and `what` names it in the exception thrown.
Poco::ProcessHandle* StartListening(const std::string& program, const std::vector<std::string>& args, Poco::Pipe& out,
                                    const std::string& what, int& port, std::string& firstLine);

// Asks the process to end (unless `alreadyEnded`), kills it if it has not within 10 s,
// and deletes the handle. Polls rather than WaitFor: a window test's event pump must
// not run inside a destructor.
void EndProcess(Poco::ProcessHandle* handle, bool alreadyEnded = false);
