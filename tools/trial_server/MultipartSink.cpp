/*
 * Turns the bytes of a connection into the bytes of one uploaded part. RawBody strips the transfer
 * framing and yields plain body bytes; ReadSinglePart pulls such bytes through a Buffer and goes
 * in order through the first boundary line, the part's headers, its data and the end of the
 * closing boundary. Part data is passed on while it arrives, so a caller must treat it as
 * provisional until ReadSinglePart returns without throwing.
 */
#include "MultipartSink.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

constexpr std::size_t kBlock = 1024 * 1024;
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

// A sliding window over the body: the bytes from m_pos to m_end are unread. fill() may move or
// reallocate them, so a pointer from begin() or an offset from find() holds only until the next
// fill() or consume().
class Buffer {
public:
    explicit Buffer(const BodySource& in) : m_in(in), m_bytes(kBlock) {}

    const char* begin() const { return m_bytes.data() + m_pos; }
    std::size_t size() const { return m_end - m_pos; }
    void consume(std::size_t n) { m_pos += n; }

    // Reads more; false at the end of the body.
    bool fill()
    {
        if (m_pos > 0) {
            std::memmove(m_bytes.data(), m_bytes.data() + m_pos, size());
            m_end -= m_pos;
            m_pos = 0;
        }
        // Without free space m_in would be asked for zero bytes, and its 0 would pass for the end
        // of the body.
        if (m_end == m_bytes.size())
            m_bytes.resize(m_bytes.size() * 2);
        const std::size_t got = m_in(m_bytes.data() + m_end, m_bytes.size() - m_end);
        m_end += got;
        return got > 0;
    }

    // Position of `needle` in the unread bytes, or npos.
    // Every needle here starts with a byte that file data rarely holds in a row
    // ('\r' or '-'), so scanning for that byte first (memchr is vectorised) and
    // comparing only there keeps the search well ahead of the network.
    std::size_t find(const std::string& needle) const
    {
        const char* p = begin();
        const char* const end = p + size();
        while (static_cast<std::size_t>(end - p) >= needle.size()) {
            // Searches only places where the whole needle still fits: with 10 bytes left and a
            // needle of 4, the first 7. This also keeps the memcmp below inside the unread bytes.
            p = static_cast<const char*>(
                std::memchr(p, needle[0], static_cast<std::size_t>(end - p) - needle.size() + 1));
            if (!p)
                break;
            if (std::memcmp(p, needle.data(), needle.size()) == 0)
                return static_cast<std::size_t>(p - begin());
            ++p;
        }
        return std::string::npos;
    }

    // Makes sure at least n unread bytes are there; false if the body ends first.
    bool need(std::size_t n)
    {
        while (size() < n) {
            if (!fill())
                return false;
        }
        return true;
    }

private:
    const BodySource& m_in;
    std::vector<char> m_bytes;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
};

}  // namespace

void ReadSinglePart(const BodySource& body, const std::string& boundary,
                    const std::function<void(const Poco::Net::MessageHeader&)>& beginPart,
                    const std::function<void(const char*, std::size_t)>& data)
{
    if (boundary.empty() || boundary.size() > 200)
        throw BadRequest("bad multipart boundary");
    Buffer buffer(body);

    // The first boundary line (a preamble before it is allowed).
    const std::string first = "--" + boundary + "\r\n";
    for (;;) {
        const auto at = buffer.find(first);
        // The match must begin a line. Nothing has been consumed yet, so offset 0 is the start of
        // the body; anywhere else a line break has to precede it.
        if (at != std::string::npos && (at == 0 || (at >= 2 && std::memcmp(buffer.begin() + at - 2, "\r\n", 2) == 0))) {
            buffer.consume(at + first.size());
            break;
        }
        if (buffer.size() > kMaxHeaderBytes)
            throw BadRequest("no multipart boundary");
        if (!buffer.fill())
            throw IncompleteBody("body ended before the first boundary");
    }

    // The part's headers, up to the empty line.
    for (;;) {
        const auto end = buffer.find("\r\n\r\n");
        // A part without headers starts with the empty line itself. Searching on for a double line
        // break would then run into the part's data.
        const bool noHeaders = buffer.size() >= 2 && std::memcmp(buffer.begin(), "\r\n", 2) == 0;
        if (end != std::string::npos || noHeaders) {
            // Keeps the line break of the last header and leaves out the empty line, which is put
            // back for the parser. For "A: b" and two line breaks, end is 4, length 6, and 8 bytes
            // are consumed.
            const std::size_t length = noHeaders ? 0 : end + 2;
            std::istringstream text(std::string(buffer.begin(), length) + "\r\n");
            Poco::Net::MessageHeader header;
            try {
                header.read(text);
            } catch (const Poco::Exception& e) {
                throw BadRequest("malformed part header: " + e.message());
            }
            buffer.consume(length + 2);
            beginPart(header);
            break;
        }
        if (buffer.size() > kMaxHeaderBytes)
            throw BadRequest("part header too long");
        if (!buffer.fill())
            throw IncompleteBody("body ended in the part header");
    }

    // The part's bytes, up to the delimiter; keep back what could be its start.
    const std::string delimiter = "\r\n--" + boundary;
    for (;;) {
        const auto at = buffer.find(delimiter);
        if (at != std::string::npos) {
            if (at > 0)
                data(buffer.begin(), at);
            buffer.consume(at + delimiter.size());
            break;
        }
        if (buffer.size() >= delimiter.size()) {
            // A delimiter may be split between two reads, so all but its length minus one is
            // passed on. With boundary "XYZ" the delimiter has 7 bytes: of 100 bytes without a
            // match 94 go out and 6 stay for the next search.
            const std::size_t safe = buffer.size() - (delimiter.size() - 1);
            data(buffer.begin(), safe);
            buffer.consume(safe);
        }
        if (!buffer.fill())
            throw IncompleteBody("body ended inside the part");
    }

    // The two bytes after the delimiter decide whether it closes the body or announces another
    // part. What follows a closing "--" is not read here, so the source may not have reached its
    // own end yet.
    if (!buffer.need(2))
        throw IncompleteBody("body ended after the part");
    if (std::memcmp(buffer.begin(), "--", 2) == 0)
        return;  // closing boundary: complete
    if (std::memcmp(buffer.begin(), "\r\n", 2) == 0)
        throw BadRequest("more than one part");
    throw BadRequest("malformed boundary line");
}

// For a chunked body m_left == 0 means that a chunk header comes next, so it starts at 0 and
// contentLength is ignored.
RawBody::RawBody(std::string alreadyRead, Receive receive, bool chunked, long long contentLength)
    : m_pending(std::move(alreadyRead)), m_receive(std::move(receive)), m_chunked(chunked),
      m_left(chunked ? 0 : contentLength)
{
    if (!chunked && contentLength <= 0)
        m_done = true;
}

// May return fewer than n bytes: leftovers in m_pending go out first, alone. A direct receive
// cannot run past the body, because read() limits n to m_left; a refill can, and pastTheEnd()
// counts what it brought too much.
std::size_t RawBody::readRaw(char* p, std::size_t n)
{
    if (m_pendingPos == m_pending.size()) {
        // Large reads go straight into the caller's buffer; small ones (chunk
        // headers) are served from a refilled buffer instead of byte-sized receives.
        if (n >= 64 * 1024) {
            const int got = m_receive(p, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
            if (got <= 0)
                throw IncompleteBody("connection closed inside the body");
            return static_cast<std::size_t>(got);
        }
        m_pending.resize(256 * 1024);
        const int got = m_receive(&m_pending[0], static_cast<int>(m_pending.size()));
        if (got <= 0)
            throw IncompleteBody("connection closed inside the body");
        m_pending.resize(static_cast<std::size_t>(got));
        m_pendingPos = 0;
    }
    const std::size_t take = std::min(n, m_pending.size() - m_pendingPos);
    std::memcpy(p, m_pending.data() + m_pendingPos, take);
    m_pendingPos += take;
    return take;
}

int RawBody::rawByte()
{
    char c;
    readRaw(&c, 1);
    // Through unsigned char, so that a byte such as 0xFF comes back as 255 and not as a negative
    // number.
    return static_cast<unsigned char>(c);
}

// Returns the line without its ending; a lone "\n" ends a line too. The limit keeps a peer that
// sends no line break from growing the string without end.
std::string RawBody::readLine()
{
    std::string line;
    for (;;) {
        const int c = rawByte();
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
        if (line.size() > 4096)
            throw BadRequest("chunk header too long");
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// For "5\r\nhello\r\n0\r\n\r\n" and a large enough n, one call can return the 5 bytes and take the
// line break after them; the next reads the 0 and the empty line, sets m_done and returns 0. A
// chunked body thus counts as ended only after that last call, one with a Content-Length as soon
// as its last byte is out.
std::size_t RawBody::read(char* p, std::size_t n)
{
    if (m_done || n == 0)
        return 0;
    if (m_chunked && m_left == 0) {
        const std::string header = readLine();
        const std::string digits = header.substr(0, header.find(';'));
        char* end = nullptr;
        const unsigned long long size = std::strtoull(digits.c_str(), &end, 16);
        // "1a;x=y" is cut to "1a" and gives 26. A number too large for strtoull comes back as its
        // maximum, so the size limit refuses that too, and what passes fits the signed m_left.
        if (digits.empty() || (end && *end != '\0' && *end != ' ' && *end != '\t') || size > (1ULL << 40))
            throw BadRequest("malformed chunk header");
        if (size == 0) {
            while (!readLine().empty()) {
            }  // trailers, then the empty line
            m_done = true;
            return 0;
        }
        m_left = static_cast<long long>(size);
    }
    const std::size_t got = readRaw(p, std::min<std::size_t>(n, static_cast<std::size_t>(m_left)));
    m_left -= static_cast<long long>(got);
    if (m_left == 0) {
        if (m_chunked) {
            if (!readLine().empty())
                throw BadRequest("chunk not followed by a line break");
        } else {
            m_done = true;
        }
    }
    return got;
}
