#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <string>

#include <Poco/Net/MessageHeader.h>

#include "RequestErrors.h"

// Reads up to n bytes of the request body into p; 0 at its end.
using BodySource = std::function<std::size_t(char* p, std::size_t n)>;

// Streams a multipart/form-data body that must hold exactly one part. `beginPart`
// sees the part's headers before any of its bytes; `data` receives the bytes in
// order. Returns only once the closing boundary has arrived; a body that ends
// early throws IncompleteBody, a malformed one BadRequest. Large blocks and a
// memchr-led search keep it far from being the bottleneck of an upload.
void ReadSinglePart(const BodySource& body, const std::string& boundary,
                    const std::function<void(const Poco::Net::MessageHeader&)>& beginPart,
                    const std::function<void(const char*, std::size_t)>& data);

// The request body straight from the connection, in large reads: what the HTTP
// layer has already buffered first, then the socket. Decodes chunked transfer
// encoding, or counts down a Content-Length. A connection that ends before the
// body does throws IncompleteBody; a malformed chunk header throws BadRequest.
class RawBody {
public:
    using Receive = std::function<int(char* p, int n)>;  // 0 when the peer has closed
    RawBody(std::string alreadyRead, Receive receive, bool chunked, long long contentLength);

    std::size_t read(char* p, std::size_t n);
    // True once the body has been read to its end.
    bool ended() const { return m_done; }
    // Bytes read from the connection past the body's end: a next request sent
    // before this one was answered.
    std::size_t pastTheEnd() const { return m_pending.size() - m_pendingPos; }

private:
    std::size_t readRaw(char* p, std::size_t n);  // at least one byte or throws
    int rawByte();
    std::string readLine();

    std::string m_pending;
    std::size_t m_pendingPos = 0;
    Receive m_receive;
    bool m_chunked;
    long long m_left;  // bytes left in this chunk / in the body
    bool m_done = false;
};
