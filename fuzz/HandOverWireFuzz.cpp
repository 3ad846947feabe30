// What a local program sends the hand-over gate, read as the gate reads it: message
// after message while each is complete, the first as a connect. A request's item,
// re-framed as the name its bytes are, must read back as one complete message whose
// private-use characters give back the very bytes that were sent.
#include <cstdlib>
#include <string>

#include "service/HandOverWire.h"

namespace {

using namespace handover;

std::uint32_t Le32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return u[0] | (u[1] << 8) | (u[2] << 16) | (std::uint32_t(u[3]) << 24);
}

// The bytes the re-framed item stands for: each U+100000 + byte gives the byte, any
// other UTF-8 sequence stays as it is.
std::string BytesOf(const std::string& text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xF4 && i + 3 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFC) == 0x80) {
            bytes += static_cast<char>(((text[i + 2] & 0x03) << 6) | (text[i + 3] & 0x3F));
            i += 4;
            continue;
        }
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        bytes.append(text, i, n);
        i += n;
    }
    return bytes;
}

void CheckRequest(const char* message, std::size_t length)
{
    const std::string item(message + 5, Le32(message + 1));
    CheckItem(item);
    const std::string reframed = ItemAsFileNameText(message, length);
    const MessageCheck again = CheckClientMessage(reframed.data(), reframed.size(), true);
    if (reframed.size() - 6 > kMaxText)
        return;  // an item of more than a quarter of the limit may grow past it
    if (again.verdict != Verdict::Complete || again.length != reframed.size() || again.code != kRequest)
        std::abort();
    if (reframed.back() != message[length - 1])
        std::abort();
    // An item that already holds such a private-use character reads back the same way
    // as the byte it stands for: the toolkit's own way of holding a name, not ours.
    if (item.find("\xF4\x80") == std::string::npos && BytesOf(reframed.substr(5, reframed.size() - 6)) != item)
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
