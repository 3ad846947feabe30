// What a local program sends the hand-over server, read as the server reads it:
// message after message while each is complete, the first as a connect. A request's
// item, written again as a request, must read back as the very bytes that were sent.
#include <cstdlib>
#include <string>

#include "service/HandOverWire.h"

namespace {

using namespace handover;

void CheckRequest(const char* message, std::size_t length)
{
    // The item is the path's bytes as they came; written again as a request it must
    // read back as one complete request with the very same bytes.
    const std::string item = RequestItem(message, length);
    CheckItem(item);
    const std::string again = RequestMessage(item);
    const MessageCheck check = CheckClientMessage(again.data(), again.size(), true);
    if (check.verdict != Verdict::Complete || check.length != again.size() || check.code != kRequest)
        std::abort();
    if (RequestItem(again.data(), again.size()) != item)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* p = reinterpret_cast<const char*>(data);
    bool connected = false;
    while (size > 0) {
        const MessageCheck check = CheckClientMessage(p, size, connected);
        if (check.verdict != Verdict::Complete)
            break;
        if (check.length == 0 || check.length > size)
            std::abort();
        if (check.code == kRequest)
            CheckRequest(p, check.length);
        connected = true;
        p += check.length;
        size -= check.length;
    }
    return 0;
}
