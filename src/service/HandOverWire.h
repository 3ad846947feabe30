#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The framing of the toolkit's socket channel, which other programs speak to the
// hand-over service and which the service and the second start speak here without
// the toolkit's own socket classes. Every message is a code byte and fields: a text is
// a 32-bit little-endian length and that many bytes, a format one byte, data a 32-bit
// little-endian size and that many bytes.
//   connect 10: text (the topic)          request 2: text (the item), format
//   execute 1: format, data               poke 3: text, format, data
//   advise start 4 / stop 7: text         disconnect 11
// A client's first message is a connect, and only its first. A request's item is a
// path: a zero byte inside it is malformed. The server answers a connect with 10 (or
// 9, the failure code, and closes), a request with 8 and data (or 9), advise start
// and stop with 9 (nothing is advised), and execute, poke and disconnect not at all,
// whether it takes them or not. The one poke it takes is of the item "activation":
// another start asks for the window, with the desktop's activation token it was
// given as the data, up to a zero byte.
namespace handover {

constexpr std::uint8_t kExecute = 1;
constexpr std::uint8_t kRequest = 2;
constexpr std::uint8_t kPoke = 3;
constexpr std::uint8_t kAdviseStart = 4;
constexpr std::uint8_t kAdviseStop = 7;
constexpr std::uint8_t kRequestReply = 8;
constexpr std::uint8_t kFail = 9;
constexpr std::uint8_t kConnect = 10;
constexpr std::uint8_t kDisconnect = 11;

// A path, however long, fits; a length beyond is a broken or hostile sender, and the
// toolkit would allocate whatever a length says.
constexpr std::uint32_t kMaxText = 1u << 20;
// The hand-over connection reads data into a buffer of this size; the toolkit cannot
// take more.
constexpr std::uint32_t kMaxData = 4096;

enum class Verdict { Incomplete, Complete, Invalid };

struct MessageCheck {
    Verdict verdict;
    std::size_t length;  // of the whole message, when Complete
    std::uint8_t code;   // when not Incomplete
};

// Looks at the start of what a client has sent so far. `connected`: its connect has
// already been passed on.
MessageCheck CheckClientMessage(const char* data, std::size_t size, bool connected);

// The item of a complete request message: the bytes of the path, as they came.
std::string RequestItem(const char* message, std::size_t length);

// The item and the data of a complete poke message.
struct PokeFields {
    std::string item;
    std::string data;
};
PokeFields PokeParts(const char* message, std::size_t length);

// The item of the poke that asks for the window.
extern const char* const kActivationItem;
// The activation token in a poke's data: the bytes before its first zero byte.
std::string ActivationToken(const std::string& data);

// What the server sends back, byte for byte as the toolkit's own channel does: the
// connect confirmed (one byte, the connect code), the failure code alone, and the
// answer to a request, "SUCCESS" with its zero byte as data.
extern const std::string kConnectedAnswer;
extern const std::string kFailAnswer;
extern const std::string kSuccessAnswer;

// What a client sends: a connect naming `topic`, a request for `item` in text
// format, the poke that asks for the window with `token` (none when empty, or when it
// would not fit into the data a poke may have), and the disconnect.
std::string ConnectMessage(const std::string& topic);
std::string RequestMessage(const std::string& item);
std::string ActivationMessage(const std::string& token);
extern const std::string kDisconnectMessage;

// Looks at the start of what a server has sent a connected client so far: a request
// answered (its data of at most kMaxData bytes in `data`), the failure code, or
// anything else (Invalid).
struct AnswerCheck {
    Verdict verdict;
    std::size_t length;  // of the whole answer, when Complete
    std::uint8_t code;   // kRequestReply or kFail, when Complete
    std::string data;    // a request answer's data
};
AnswerCheck CheckServerAnswer(const char* data, std::size_t size);

// The longest path the system takes, without its terminating zero byte.
constexpr std::size_t kLongestPath = 4095;

enum class ItemProblem { None, Empty, TooLong };

// Whether a handed-over item, as the bytes of the path, can be listed at all.
ItemProblem CheckItem(const std::string& path);

}  // namespace handover
