#include "service/HandOverWire.h"

namespace handover {

namespace {

// Reads the fields of one message in order; stops at the first that is missing or
// out of bounds.
class Reader {
public:
    Reader(const char* data, std::size_t size) : m_data(data), m_size(size) {}

    bool Byte() { return Skip(1); }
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
    case kRequest: r.Field(kMaxText) && r.Byte(); break;
    case kExecute: r.Byte() && r.Field(kMaxData); break;
    case kPoke: r.Field(kMaxText) && r.Byte() && r.Field(kMaxData); break;
    case kDisconnect: break;
    default: return {Verdict::Invalid, 0, code};
    }
    return r.Result(code);
}

}  // namespace handover
