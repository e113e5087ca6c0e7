// The i3 IPC message framing.

#include "modules/i3/framing.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "support/fake_i3_server.hpp"

namespace vindle::modules::i3 {
namespace {

using test::i3_message;

// The 14 header bytes are the magic, the payload length and the type. The literals spell a
// little-endian host, with 0x0d for the 13 bytes of the payload, and pass their size because they
// contain zero bytes.
TEST(I3Framing, HeaderThenPayloadInHostOrder) {
  const std::string subscribe = encode_message(kSubscribe, R"(["workspace"])");
  EXPECT_EQ(subscribe, std::string("i3-ipc\x0d\0\0\0\x02\0\0\0", 14) + R"(["workspace"])");
  EXPECT_EQ(encode_message(kGetWorkspaces, ""), std::string("i3-ipc\0\0\0\0\x01\0\0\0", 14));

  std::array<char, kHeaderSize> bytes{};
  const std::string event = i3_message(kWorkspaceEvent, std::string(300, 'x'));
  std::memcpy(bytes.data(), event.data(), kHeaderSize);
  Header header = decode_header(bytes);
  EXPECT_TRUE(header.magic_ok);
  EXPECT_EQ(header.length, 300u);
  // The high bit marks an event, as opposed to a reply.
  EXPECT_EQ(header.type, 0x80000000u);

  bytes[2] = '4';  // "i4-ipc"
  EXPECT_FALSE(decode_header(bytes).magic_ok);
}

}  // namespace
}  // namespace vindle::modules::i3
