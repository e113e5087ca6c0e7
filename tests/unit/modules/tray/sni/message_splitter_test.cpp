// Splitting a bus's byte stream into messages: whole messages up to the cap, the header alone of
// a larger one, nothing of one whose header is too large, and the end of the stream when a
// message cannot be skipped in reasonable time or the bytes are no message; the same whatever
// sizes the bytes arrive in.

#include "modules/tray/sni/message_splitter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/tray/sni/gio.hpp"

namespace vindle::modules::tray::sni {
namespace {

// Small caps, so that small messages cross them.
constexpr MessageSplitter::Caps kCaps{256, 128, 4096};

// A signal from `path` whose body is `body_bytes` bytes, as GDBus writes it.
std::vector<std::uint8_t> message(const std::string& path, std::size_t body_bytes) {
  GDBusMessagePtr built(
      g_dbus_message_new_signal(path.c_str(), "org.kde.StatusNotifierItem", "NewIcon"));
  if (body_bytes > 0) {
    const std::vector<std::uint8_t> data(body_bytes, 0x5a);
    g_dbus_message_set_body(
        built.get(), g_variant_new("(@ay)", g_variant_new_fixed_array(
                                                G_VARIANT_TYPE_BYTE, data.data(), data.size(), 1)));
  }
  g_dbus_message_set_serial(built.get(), 7);
  gsize size = 0;
  guchar* blob = g_dbus_message_to_blob(built.get(), &size, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
  std::vector<std::uint8_t> bytes(blob, blob + size);
  g_free(blob);
  return bytes;
}

struct Split {
  std::vector<std::vector<std::uint8_t>> pieces;
  std::vector<bool> whole;
  std::string failure;
  std::size_t fed = 0;  // bytes fed before the end
};

// Feeds `stream` to a splitter at most `chunk` bytes at a time, as reads of a socket would.
Split split(const std::vector<std::uint8_t>& stream, std::size_t chunk) {
  MessageSplitter splitter(kCaps);
  Split result;
  while (result.fed < stream.size()) {
    const std::size_t n = std::min(chunk, stream.size() - result.fed);
    const auto bytes = std::span(stream).subspan(result.fed, n);
    result.fed += n;
    const bool going = splitter.feed(bytes, [&](const MessageSplitter::Piece& piece) {
      result.pieces.emplace_back(piece.bytes.begin(), piece.bytes.end());
      result.whole.push_back(piece.whole);
      return true;
    });
    if (!going) {
      result.failure = splitter.failure();
      break;
    }
  }
  return result;
}

TEST(MessageSplitter, SplitsTheSameWhateverSizesTheBytesComeIn) {
  const auto small = message("/a", 0);
  const auto oversized = message("/b", 1000);                          // header within its cap
  const auto long_header = message("/" + std::string(200, 'c'), 300);  // header over its cap
  const auto second_small = message("/d", 16);
  const auto too_far = message("/e", 5000);  // over the cap of what is skipped
  ASSERT_LE(small.size(), kCaps.whole);
  ASSERT_GT(oversized.size(), kCaps.whole);
  ASSERT_GT(long_header.size(), kCaps.whole);

  std::vector<std::uint8_t> stream;
  for (const auto* m : {&small, &oversized, &long_header, &second_small, &too_far}) {
    stream.insert(stream.end(), m->begin(), m->end());
  }
  // What follows the message that ends the stream is never reached.
  stream.insert(stream.end(), small.begin(), small.end());
  const auto oversized_size = message_size(std::span(oversized).first<kFixedHeaderBytes>());
  ASSERT_TRUE(oversized_size);
  const std::vector<std::uint8_t> oversized_header(
      oversized.begin(), oversized.begin() + static_cast<std::ptrdiff_t>(oversized_size->header));

  for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    const Split result = split(stream, chunk);
    ASSERT_EQ(result.pieces.size(), 3u);
    EXPECT_EQ(result.pieces[0], small);
    EXPECT_EQ(result.pieces[1], oversized_header);
    EXPECT_EQ(result.pieces[2], second_small);
    EXPECT_EQ(result.whole, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(result.failure, "the bus sent a message of " + std::to_string(too_far.size()) +
                                  " bytes, far over the cap");
    // Large chunks go quickly: every size up to two messages' worth, then a few.
    if (chunk > 2 * oversized.size()) chunk += chunk;
  }
}

TEST(MessageSplitter, BytesThatAreNoMessageEndTheStream) {
  auto stream = message("/a", 0);
  const auto good = stream.size();
  stream.resize(good + kFixedHeaderBytes, 'x');
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, stream.size()}) {
    const Split result = split(stream, chunk);
    EXPECT_EQ(result.pieces.size(), 1u);
    EXPECT_EQ(result.failure, "the bus sent what is not a D-Bus message");
    EXPECT_EQ(result.fed, stream.size());
  }
}

}  // namespace
}  // namespace vindle::modules::tray::sni
