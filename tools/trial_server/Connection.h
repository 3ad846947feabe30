#pragma once

#include <chrono>

#include <Poco/Net/StreamSocket.h>

#include "ConnectionWatch.h"
#include "UploadHandler.h"

// Serves one connection, one request: completes the TLS handshake, reads the
// request head, lets the upload handler judge it, logs one line and answers.
// After a refusal the rest of the request is read and discarded for at most the
// lingering time, so that a client still sending gets to read the answer instead
// of a reset. A connection that never delivers a request (silent, closed early, a
// failed handshake) is closed without a line.
void ServeConnection(Poco::Net::StreamSocket& socket, std::chrono::steady_clock::time_point accepted,
                     const TrialServerConfig& config, ConnectionWatch& watch);
