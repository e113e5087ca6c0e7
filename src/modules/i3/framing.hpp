#pragma once

// The framing of the i3 IPC protocol: "i3-ipc", a 32-bit payload length and a 32-bit type (host
// byte order), then the payload.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vindle::modules::i3 {

inline constexpr std::string_view kMagic = "i3-ipc";
inline constexpr std::size_t kHeaderSize = 14;
// Replies larger than this are refused before anything is allocated for them.
inline constexpr std::uint32_t kMaxReplySize = 1024 * 1024;

enum MessageType : std::uint32_t {
  kRunCommand = 0,
  kGetWorkspaces = 1,
  kSubscribe = 2,
  kWorkspaceEvent = 0x80000000,  // event bit + event number 0
  kOutputEvent = 0x80000001,     // event bit + event number 1: the outputs changed
};

struct Header {
  bool magic_ok = false;
  std::uint32_t length = 0;
  std::uint32_t type = 0;
};

// Header and payload of one message, ready for a single write.
std::string encode_message(std::uint32_t type, std::string_view payload);
Header decode_header(const std::array<char, kHeaderSize>& bytes);

}  // namespace vindle::modules::i3
