#include "service/HandOverWire.h"

#include <climits>
#include <cstring>

static_assert(PATH_MAX == handover::kLongestPath + 1, "the longest path is PATH_MAX with its zero byte");

namespace handover {

namespace {

// Reads the fields of one message in order; stops at the first that is missing or
// out of bounds.
class Reader {
public:
    Reader(const char* data, std::size_t size) : m_data(data), m_size(size) {}

    bool Byte() { return Skip(1); }
    // A text that must not hold a zero byte.
    bool Path(std::uint32_t max)
    {
        const std::size_t start = m_pos + 4;
        if (!Field(max))
            return false;
        if (std::memchr(m_data + start, '\0', m_pos - start)) {
            m_bad = true;
            return false;
        }
        return true;
    }
    bool Field(std::uint32_t max)
    {
        if (m_pos + 4 > m_size) {
            m_short = true;
            return false;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(m_data + m_pos);
        const std::uint32_t n = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
        if (n > max) {
            m_bad = true;
            return false;
        }
        m_pos += 4;
        return Skip(n);
    }

    MessageCheck Result(std::uint8_t code) const
    {
        if (m_bad)
            return {Verdict::Invalid, 0, code};
        if (m_short)
            return {Verdict::Incomplete, 0, code};
        return {Verdict::Complete, m_pos, code};
    }

private:
    bool Skip(std::size_t n)
    {
        if (m_pos + n > m_size) {
            m_short = true;
            return false;
        }
        m_pos += n;
        return true;
    }

    const char* m_data;
    std::size_t m_size;
    std::size_t m_pos = 1;  // past the code
    bool m_short = false;
    bool m_bad = false;
};

}  // namespace

MessageCheck CheckClientMessage(const char* data, std::size_t size, bool connected)
{
    if (size == 0)
        return {Verdict::Incomplete, 0, 0};
    const auto code = static_cast<std::uint8_t>(data[0]);
    if ((code == kConnect) == connected)
        return {Verdict::Invalid, 0, code};
    Reader r(data, size);
    switch (code) {
    case kConnect:
    case kAdviseStart:
    case kAdviseStop: r.Field(kMaxText); break;
    case kRequest: r.Path(kMaxText) && r.Byte(); break;
    case kExecute: r.Byte() && r.Field(kMaxData); break;
    case kPoke: r.Field(kMaxText) && r.Byte() && r.Field(kMaxData); break;
    case kDisconnect: break;
    default: return {Verdict::Invalid, 0, code};
    }
    return r.Result(code);
}

namespace {

// The length of the well-formed UTF-8 sequence at `p` (RFC 3629: no overlong forms,
// no surrogates, nothing beyond U+10FFFF), or 0.
std::size_t Utf8Sequence(const unsigned char* p, std::size_t left)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (left < n || p[1] < lo || p[1] > hi)
        return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return n;
}

void PutLe32(std::string& out, std::uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((n >> (8 * i)) & 0xff);
}

}  // namespace

std::string ItemAsFileNameText(const char* message, std::size_t length)
{
    const std::string whole(message, length);
    if (length < 6 || static_cast<std::uint8_t>(message[0]) != kRequest)
        return whole;
    const auto* p = reinterpret_cast<const unsigned char*>(message);
    const std::size_t size = p[1] | (p[2] << 8) | (p[3] << 16) | (std::size_t(p[4]) << 24);
    if (5 + size + 1 != length)
        return whole;
    const unsigned char* item = p + 5;
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size;) {
        const std::size_t n = Utf8Sequence(item + i, size - i);
        if (n > 0) {
            text.append(reinterpret_cast<const char*>(item + i), n);
            i += n;
            continue;
        }
        // U+100000 + byte in UTF-8: F4 80 80|(b >> 6) 80|(b & 3F).
        const unsigned char b = item[i++];
        text += static_cast<char>(0xF4);
        text += static_cast<char>(0x80);
        text += static_cast<char>(0x80 | (b >> 6));
        text += static_cast<char>(0x80 | (b & 0x3F));
    }
    std::string out(1, static_cast<char>(kRequest));
    PutLe32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
    out += message[length - 1];  // the format
    return out;
}

ItemProblem CheckItem(const std::string& path)
{
    if (path.empty())
        return ItemProblem::Empty;
    if (path.size() > kLongestPath)
        return ItemProblem::TooLong;
    return ItemProblem::None;
}

}  // namespace handover
