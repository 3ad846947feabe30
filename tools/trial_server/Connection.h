#pragma once

#include <chrono>

#include <Poco/Net/StreamSocket.h>

#include "ConnectionWatch.h"
#include "UploadHandler.h"

// Serves one request of a connection: completes the TLS handshake (on its first),
// reads the request head, lets the upload handler judge it, logs one line and
// answers. After a refusal the rest of the request is read and discarded for at
// most the lingering time, so that a client still sending gets to read the answer
// instead of a reset. A connection that never delivers a request (silent, closed
// early, a failed handshake) is closed without a line.
//
// A stored upload keeps its connection open for the next request (HTTP/1.1's
// persistent connections) unless the client asked to close it, the server closes
// each one, the connection has carried its most requests, or the server is
// stopping; every other answer closes it. Returns true to keep it. `since` is the
// accept, or the previous answer: the head time-out counts from there.
bool ServeConnection(Poco::Net::StreamSocket& socket, std::chrono::steady_clock::time_point since, std::size_t served,
                     const TrialServerConfig& config, ConnectionWatch& watch);
