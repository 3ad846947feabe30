#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How the toolkit's socket channel frames what a client sends, as far as the gate in
// front of the hand-over server needs it. Every message is a code byte and fields:
// a text is a 32-bit little-endian length and that many bytes, a format one byte,
// data a 32-bit little-endian size and that many bytes.
//   connect 10: text (the topic)          request 2: text (the item), format
//   execute 1: format, data               poke 3: text, format, data
//   advise start 4 / stop 7: text         disconnect 11
// A client's first message is a connect, and only its first. A request's item is a
// path: a zero byte inside it is malformed.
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

// The toolkit reads an item as UTF-8 and makes bytes that are not UTF-8 an empty
// text; a path on this system is bytes. The item of a complete request message,
// re-framed so that the toolkit reads the name the bytes are: well-formed UTF-8 stays
// as it is, and each other byte becomes the private-use character U+100000 + byte,
// which is how the toolkit itself holds such a byte of a file name (the command line
// goes the same way). Other messages come back unchanged.
std::string ItemAsFileNameText(const char* message, std::size_t length);

// The longest path the system takes, without its terminating zero byte.
constexpr std::size_t kLongestPath = 4095;

enum class ItemProblem { None, Empty, TooLong };

// Whether a handed-over item, as the bytes of the path, can be listed at all.
ItemProblem CheckItem(const std::string& path);

}  // namespace handover
