// A request body as the trial server reads it: framed by chunks or by a length, taken
// from the connection in pieces of any size, and read as a form with a single part.
// The first byte says how: its low bit chunked or not, the rest how large a piece
// each read of the connection gives (0: all at once).
#include <algorithm>
#include <cstdlib>
#include <string>

#include <Poco/Net/MessageHeader.h>

#include "MultipartSink.h"
#include "RequestErrors.h"
#include "RequestText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool chunked = data[0] & 1;
    const std::size_t piece = data[0] >> 1;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t given = 0;
    const RawBody::Receive receive = [&](char* p, int n) {
        std::size_t take = std::min(bytes.size() - given, static_cast<std::size_t>(n));
        if (piece)
            take = std::min(take, piece);
        std::copy_n(bytes.data() + given, take, p);
        given += take;
        return static_cast<int>(take);
    };
    // Framed by a length, the body is the input; a part of it may already be buffered.
    RawBody raw(std::string(), receive, chunked, chunked ? 0 : static_cast<long long>(bytes.size()));
    const BodySource body = [&raw](char* p, std::size_t n) { return raw.read(p, n); };

    std::size_t stored = 0;
    try {
        ReadSinglePart(
            body, "MIME_boundary_0123456789ABCDEF",
            [](const Poco::Net::MessageHeader& header) {
                const Disposition disposition = ParseDisposition(header.get("Content-Disposition", ""));
                if (const std::string* name = disposition.Find("filename"))
                    EscapeForLog(*name);
            },
            [&](const char*, std::size_t n) { stored += n; });
    } catch (const BadRequest&) {
    } catch (const IncompleteBody&) {
    } catch (const Poco::Exception&) {
    }
    if (stored > bytes.size())
        std::abort();
    return 0;
}
