/*
 * Builds and checks the messages of the hand-over channel in plain memory, with no socket work.
 * The checking functions look at the start of a buffer that may hold part of a message or several,
 * and report the length of the first whole one so the caller can cut it off. RequestItem and
 * PokeParts then take fields out of a message already cut to that length. The building functions
 * share one little-endian encoding with the readers.
 */
#include "service/HandOverWire.h"

#include <climits>
#include <cstring>

static_assert(PATH_MAX == handover::kLongestPath + 1, "the longest path is PATH_MAX with its zero byte");

namespace handover {

namespace {

// Needs four readable bytes but no alignment: 01 02 00 00 gives 513. Unsigned bytes avoid sign
// extension, and the top one is widened first because shifting it as an int could overflow.
std::uint32_t Le32At(const char* data)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// Reads the fields of one message in order; stops at the first that is missing or
// out of bounds.
class Reader {
public:
    Reader(const char* data, std::size_t size) : m_data(data), m_size(size) {}

    bool Byte() { return Skip(1); }
    // A text that must not hold a zero byte.
    bool Path(std::uint32_t max)
    {
        // Noted before Field moves m_pos past the text. An empty text passes this check; CheckItem
        // is what reports it.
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
        const std::uint32_t n = Le32At(m_data + m_pos);
        // Checked before the text has arrived, so an excessive length is refused at once and the
        // caller does not go on collecting bytes for it.
        if (n > max) {
            m_bad = true;
            return false;
        }
        m_pos += 4;
        return Skip(n);
    }

    // Callers chain the fields with &&, so the first failure stops the reading and at most one of
    // the two flags is set.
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
    // True in both wrong cases: a second connect, or anything else before the first one.
    if ((code == kConnect) == connected)
        return {Verdict::Invalid, 0, code};
    Reader r(data, size);
    switch (code) {
    case kConnect:
    case kAdviseStart:
    case kAdviseStop: r.Field(kMaxText); break;
    // A request for "/a" takes 1 + 4 + 2 + 1 = 8 bytes; bytes after those belong to the next
    // message.
    case kRequest: r.Path(kMaxText) && r.Byte(); break;
    case kExecute: r.Byte() && r.Field(kMaxData); break;
    case kPoke: r.Field(kMaxText) && r.Byte() && r.Field(kMaxData); break;
    // It has no fields, so its length is the 1 that m_pos starts with.
    case kDisconnect: break;
    default: return {Verdict::Invalid, 0, code};
    }
    return r.Result(code);
}

namespace {

void PutLe32(std::string& out, std::uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((n >> (8 * i)) & 0xff);
}

// Code 10 with "ab" becomes 0A 02 00 00 00 61 62.
std::string Text(std::uint8_t code, const std::string& text)
{
    std::string out(1, static_cast<char>(code));
    PutLe32(out, static_cast<std::uint32_t>(text.size()));
    return out + text;
}

}  // namespace

std::string RequestItem(const char* message, std::size_t length)
{
    // Six bytes are the code, the length and the format around an empty item. An empty result
    // therefore means either an empty item or a message that does not fit.
    if (length < 6 || static_cast<std::uint8_t>(message[0]) != kRequest)
        return std::string();
    const std::uint32_t size = Le32At(message + 1);
    if (5 + std::size_t(size) + 1 != length)
        return std::string();
    return std::string(message + 5, size);
}

// The fields stay empty unless the sizes add up exactly. With "activation" and two bytes of data
// the item starts at 5, the format is at 15, the data's size at 16 and the data at 20, for a
// length of 22.
PokeFields PokeParts(const char* message, std::size_t length)
{
    PokeFields poke;
    if (length < 5 || static_cast<std::uint8_t>(message[0]) != kPoke)
        return poke;
    const std::size_t itemSize = Le32At(message + 1);
    // The item, the format byte and the data's size.
    if (5 + itemSize + 1 + 4 > length)
        return poke;
    const std::size_t dataSize = Le32At(message + 5 + itemSize + 1);
    if (5 + itemSize + 1 + 4 + dataSize != length)
        return poke;
    poke.item.assign(message + 5, itemSize);
    poke.data.assign(message + 5 + itemSize + 1 + 4, dataSize);
    return poke;
}

const char* const kActivationItem = "activation";

std::string ActivationToken(const std::string& data)
{
    // Without a zero byte find gives npos, and the whole data is the token.
    return data.substr(0, data.find('\0'));
}

const std::string kConnectedAnswer(1, static_cast<char>(kConnect));
const std::string kFailAnswer(1, static_cast<char>(kFail));
// The 8 takes in the literal's terminating zero, so the whole answer is 13 bytes.
const std::string kSuccessAnswer = Text(kRequestReply, std::string("SUCCESS", 8));
const std::string kDisconnectMessage(1, static_cast<char>(kDisconnect));

std::string ConnectMessage(const std::string& topic)
{
    return Text(kConnect, topic);
}

std::string RequestMessage(const std::string& item)
{
    // The format: text.
    return Text(kRequest, item) + '\x01';
}

std::string ActivationMessage(const std::string& token)
{
    // The token goes with its zero byte, as text data does on the toolkit's channel.
    // One longer than a poke may carry goes as none, so that the connection, and the
    // paths after it, are not refused for it.
    std::string data = token.size() < kMaxData ? token : std::string();
    data += '\0';
    std::string out = Text(kPoke, kActivationItem) + '\x01';
    PutLe32(out, static_cast<std::uint32_t>(data.size()));
    return out + data;
}

// A connect confirmation counts as Invalid here, so the caller has to take that byte off before
// using this.
AnswerCheck CheckServerAnswer(const char* data, std::size_t size)
{
    if (size == 0)
        return {Verdict::Incomplete, 0, 0, {}};
    const auto code = static_cast<std::uint8_t>(data[0]);
    if (code == kFail)
        return {Verdict::Complete, 1, code, {}};
    if (code != kRequestReply)
        return {Verdict::Invalid, 0, code, {}};
    if (size < 5)
        return {Verdict::Incomplete, 0, code, {}};
    const std::uint32_t n = Le32At(data + 1);
    // Decided from the size alone, so the caller never waits for data beyond the bound.
    if (n > kMaxData)
        return {Verdict::Invalid, 0, code, {}};
    if (size < 5 + std::size_t(n))
        return {Verdict::Incomplete, 0, code, {}};
    return {Verdict::Complete, 5 + std::size_t(n), code, std::string(data + 5, n)};
}

// The framing lets through texts of up to 1 MiB, so an item of 5000 bytes is a well-formed request
// and is turned down only here.
ItemProblem CheckItem(const std::string& path)
{
    if (path.empty())
        return ItemProblem::Empty;
    if (path.size() > kLongestPath)
        return ItemProblem::TooLong;
    return ItemProblem::None;
}

}  // namespace handover
