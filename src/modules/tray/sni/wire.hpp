#pragma once

// The D-Bus wire format, as far as reading items needs it: a message's size and header from its
// first bytes, and an item's GetAll answer read straight from the bytes it came in. Nothing
// builds a tree of values, so what reading costs follows the bytes read, whatever they hold (a
// million empty pixmaps are walked over, not built). Every read is bounded by the bytes given
// and by the nesting the D-Bus protocol allows; bytes that are not a message give nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "modules/tray/sni/item.hpp"

namespace vindle::modules::tray::sni {

// A message starts with this many bytes, which give its whole size.
inline constexpr std::size_t kFixedHeaderBytes = 16;

struct MessageSize {
  std::size_t header = 0;  // the fixed part and the header fields, padded: where the body starts
  std::size_t total = 0;   // header and body
};

// The size of the message whose first kFixedHeaderBytes are `fixed`; nothing when they cannot
// start a message (byte order, version, or lengths beyond the D-Bus protocol's limits).
std::optional<MessageSize> message_size(std::span<const std::uint8_t, kFixedHeaderBytes> fixed);

enum class MessageType : std::uint8_t { MethodCall = 1, MethodReturn = 2, Error = 3, Signal = 4 };

// What the header of a message says that the reader uses.
struct MessageHeader {
  MessageType type = MessageType::MethodCall;
  std::uint32_t reply_serial = 0;  // 0: none
  std::string path;                // of a signal or call
  std::string interface;
  std::string member;
  std::string sender;
  std::string error_name;
  std::string signature;  // of the body
  std::size_t body_offset = 0;
  std::size_t body_size = 0;
};

// Reads the header from the first MessageSize::header bytes of a message (or more). Nothing when
// they are not a valid header.
std::optional<MessageHeader> read_header(std::span<const std::uint8_t> message);

// The first string of an error's body: its message; empty when it has none.
std::string read_error_text(std::span<const std::uint8_t> message, const MessageHeader& header);

// The properties a GetAll answer (a whole message, its body a{sv}) carries, by the rules of
// ItemProperties; nothing when the body is not such a dictionary or does not fit its bytes.
std::optional<ItemProperties> read_item_answer(std::span<const std::uint8_t> message,
                                               const MessageHeader& header);

}  // namespace vindle::modules::tray::sni
