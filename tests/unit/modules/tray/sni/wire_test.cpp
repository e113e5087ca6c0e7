// Reading items' answers from the bytes they came in: messages written by GDBus, as an item's
// library would write them, read back by our reader; and bytes that are not what they claim.

#include "modules/tray/sni/wire.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "modules/tray/sni/gio.hpp"

namespace vindle::modules::tray::sni {
namespace {

// A method return as the bus delivers it, with `body` (a floating tuple, taken over).
std::vector<std::uint8_t> reply(GVariant* body, bool big_endian = false,
                                GDBusMessageType type = G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
  // GDBus checks a message before writing it: a return needs a reply serial, and an error needs a
  // name as well. The reply serial 42 and the message's own serial 9 differ, so a reader that
  // mixes the two up is noticed.
  GDBusMessagePtr message(g_dbus_message_new());
  g_dbus_message_set_message_type(message.get(), type);
  g_dbus_message_set_reply_serial(message.get(), 42);
  g_dbus_message_set_sender(message.get(), ":1.7");
  g_dbus_message_set_destination(message.get(), ":1.3");
  if (type == G_DBUS_MESSAGE_TYPE_ERROR) {
    g_dbus_message_set_error_name(message.get(), "org.example.Error.Broken");
  }
  // Setting the body also fills in the signature field, without the tuple's outer parentheses: a
  // body of type `(a{sv})` is announced as `a{sv}`.
  g_dbus_message_set_body(message.get(), body);
  g_dbus_message_set_serial(message.get(), 9);
  if (big_endian) {
    // Must be set before the blob is made, since the values are put into this byte order only as
    // they are written out.
    g_dbus_message_set_byte_order(message.get(), G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN);
  }
  gsize size = 0;
  guchar* blob =
      g_dbus_message_to_blob(message.get(), &size, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
  std::vector<std::uint8_t> bytes(blob, blob + size);
  g_free(blob);
  return bytes;
}

// A GetAll answer of `properties` (each value floating, taken over).
std::vector<std::uint8_t> answer(const std::vector<std::pair<const char*, GVariant*>>& properties,
                                 bool big_endian = false) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  // `v` wraps each value in a variant and sinks its floating reference, so a plain new value needs
  // no release by the caller.
  for (const auto& [name, value] : properties) g_variant_builder_add(&builder, "{sv}", name, value);
  return reply(g_variant_new("(a{sv})", &builder), big_endian);
}

// Chains the two stages as a receiver would. Either one refusing gives nullopt, so a caller can't
// tell a bad header from a bad body.
std::optional<ItemProperties> read(const std::vector<std::uint8_t>& message) {
  const auto header = read_header(message);
  if (!header) return std::nullopt;
  return read_item_answer(message, *header);
}

// An entry of IconPixmap.
GVariant* entry(std::int32_t width, std::int32_t height, std::size_t bytes) {
  // `bytes` is independent of the sides, so an entry can claim a size its data doesn't have. The
  // bytes are all alike, so comparing them later checks their number and origin but not their
  // order.
  std::vector<std::uint8_t> data(bytes, 0x7f);
  return g_variant_new("(ii@ay)", width, height,
                       g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.data(), data.size(), 1));
}

GVariant* pixmaps(std::vector<GVariant*> entries) {
  // The element type is given outright because an empty list has no entry to infer it from.
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), entries.data(), entries.size());
}

TEST(ReadHeader, TellsSizeSerialSenderAndSignature) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big);
    const auto message = answer({{"Id", g_variant_new_string("app")}}, big);
    // The fixed first bytes alone are enough to tell both sizes, before the rest has arrived.
    const auto size = message_size(std::span(message).first<kFixedHeaderBytes>());
    ASSERT_TRUE(size);
    EXPECT_EQ(size->total, message.size());
    // D-Bus pads the header to a multiple of 8, so the body starts aligned.
    EXPECT_EQ(size->header % 8, 0u);
    // The sizes GLib finds, from the same bytes.
    EXPECT_EQ(static_cast<gssize>(size->total),
              g_dbus_message_bytes_needed(const_cast<guchar*>(message.data()), 16, nullptr));
    const auto header = read_header(message);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->type, MessageType::MethodReturn);
    EXPECT_EQ(header->reply_serial, 42u);
    EXPECT_EQ(header->sender, ":1.7");
    EXPECT_EQ(header->signature, "a{sv}");
    EXPECT_EQ(header->body_offset, size->header);
    EXPECT_EQ(header->body_offset + header->body_size, message.size());
  }

  // The name of an error travels in the header, while its text is the string in the body, so two
  // separate reads are checked here.
  const auto error = reply(g_variant_new("(s)", "it broke"), false, G_DBUS_MESSAGE_TYPE_ERROR);
  const auto header = read_header(error);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->type, MessageType::Error);
  EXPECT_EQ(header->error_name, "org.example.Error.Broken");
  EXPECT_EQ(read_error_text(error, *header), "it broke");
}

TEST(ReadItemAnswer, TakesTextsAndThePixmapOnlyWithoutAName) {
  const auto full = read(answer({{"IconPixmap", pixmaps({entry(2, 2, 16)})},
                                 {"Id", g_variant_new_string("app")},
                                 {"Title", g_variant_new_string("App")},
                                 {"Status", g_variant_new_string("Passive")},
                                 {"IconName", g_variant_new_string("app-icon")}}));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->id, "app");
  EXPECT_EQ(full->title, "App");
  EXPECT_EQ(full->status, "Passive");
  EXPECT_EQ(full->icon_name, "app-icon");
  // The name came after the pixmaps: still the name wins.
  EXPECT_EQ(full->pixmap, nullptr);

  // g_variant_new_bytestring makes an `ay`, not a string, so the title is refused for its type.
  // The status fails likewise: an object path is laid out like a string but has the type `o`.
  const char invalid[] = {'\xff', 'x', '\0'};
  const auto odd = read(answer({{"Id", g_variant_new_int32(3)},
                                {"Title", g_variant_new_bytestring(invalid)},
                                {"Status", g_variant_new_object_path("/a")},
                                {"IconName", g_variant_new_string("")},
                                {"IconPixmap", pixmaps({entry(2, 2, 16)})}}));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->id, std::nullopt);
  EXPECT_EQ(odd->title, std::nullopt);
  EXPECT_EQ(odd->status, std::nullopt);
  // An empty name is kept as an empty string, apart from nullopt for an absent one, and still lets
  // the pixmap through.
  EXPECT_EQ(odd->icon_name, "");
  ASSERT_NE(odd->pixmap, nullptr);
  EXPECT_EQ(odd->pixmap->width, 2);
  EXPECT_EQ(odd->pixmap->argb, std::vector<std::uint8_t>(16, 0x7f));
}

// Whatever else an item has is gone over by its type, with its alignment.
TEST(ReadItemAnswer, GoesOverEveryOtherProperty) {
  // A struct holding an array of structs that hold arrays: going over it takes recursion, with
  // padding to 8 before each inner struct.
  GVariant* tooltip = g_variant_new("(s@a(iiay)ss)", "icon",
                                    pixmaps({entry(1, 1, 4), entry(3, 1, 12)}), "Title", "Text");
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big);
    // Id and IconPixmap come last on purpose. A skip that is off by even one byte, say after the
    // lone Byte or in the padding an empty array of structs still has, would lose them.
    const auto read_back =
        read(answer({{"Category", g_variant_new_string("ApplicationStatus")},
                     {"ItemIsMenu", g_variant_new_boolean(TRUE)},
                     {"WindowId", g_variant_new_int32(7)},
                     {"Menu", g_variant_new_object_path("/Menu")},
                     {"Big", g_variant_new_uint64(1)},
                     {"Half", g_variant_new_int16(-2)},
                     {"Real", g_variant_new_double(0.5)},
                     {"Byte", g_variant_new_byte(3)},
                     {"Nested", g_variant_new_variant(g_variant_new_string("x"))},
                     {"Empty", pixmaps({})},
                     {"Dict", g_variant_new_parsed("{'a': <1>, 'b': <(2, 'c')>}")},
                     {"ToolTip", g_variant_ref(tooltip)},
                     {"Id", g_variant_new_string("last")},
                     {"IconPixmap", pixmaps({entry(4, 4, 64)})}},
                    big));
    ASSERT_TRUE(read_back);
    EXPECT_EQ(read_back->id, "last");
    ASSERT_NE(read_back->pixmap, nullptr);
    EXPECT_EQ(read_back->pixmap->width, 4);
  }
  g_variant_unref(tooltip);
}

// Only the last entry counts, and it is usable when both sides are from 1 to 1024 and the data is
// exactly width * height * 4 bytes: 22 * 22 * 4 = 1936. A bad last entry doesn't fall back to an
// earlier good one.
TEST(ReadItemAnswer, TakesTheLastPixmapWhenItIsAnIcon) {
  struct Case {
    const char* what;
    std::vector<GVariant*> entries;
    std::int32_t width;  // 0: none
  };
  // Several cases have the right byte count so that only the side check can refuse them: 1025 * 1
  // * 4 = 4100, and -4 * -4 * 4 = 64, where the signs cancel out.
  const std::vector<Case> cases = {
      {"last of several", {entry(16, 16, 1024), entry(48, 48, 9216), entry(22, 22, 1936)}, 22},
      {"largest side", {entry(1024, 1, 4096)}, 1024},
      {"empty list", {}, 0},
      {"bytes short", {entry(16, 16, 1023)}, 0},
      {"bytes over", {entry(16, 16, 1025)}, 0},
      {"too wide", {entry(1025, 1, 4100)}, 0},
      {"too tall", {entry(1, 1025, 4100)}, 0},
      {"zero", {entry(0, 0, 0)}, 0},
      {"negative", {entry(-4, -4, 64)}, 0},
      {"a good entry before a bad last one", {entry(16, 16, 1024), entry(16, 16, 3)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Building the answer consumes the floating entries, so each case can be used only once.
    const auto read_back = read(answer({{"IconPixmap", pixmaps(c.entries)}}));
    ASSERT_TRUE(read_back);
    if (c.width == 0) {
      EXPECT_EQ(read_back->pixmap, nullptr);
    } else {
      ASSERT_NE(read_back->pixmap, nullptr);
      EXPECT_EQ(read_back->pixmap->width, c.width);
      EXPECT_EQ(read_back->pixmap->argb.size(),
                static_cast<std::size_t>(read_back->pixmap->width) * read_back->pixmap->height * 4);
    }
  }
  // Of the wrong type: no pixmap, nothing else lost.
  const auto wrong = read(
      answer({{"IconPixmap", g_variant_new_string("x")}, {"Id", g_variant_new_string("kept")}}));
  // The refused value is still stepped over by its real type, which is how the Id after it is
  // found.
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->pixmap, nullptr);
  EXPECT_EQ(wrong->id, "kept");
}

// Bytes that are not an answer give nothing, whatever they claim.
TEST(ReadItemAnswer, RefusesWhatIsNotAnAnswer) {
  const auto message = answer({{"Id", g_variant_new_string("app")},
                               {"IconPixmap", pixmaps({entry(2, 2, 16)})},
                               {"Title", g_variant_new_string("App")}});
  // The uncut message must read well, or the refusals below would prove nothing about the cutting.
  ASSERT_TRUE(read(message));
  // Cut anywhere: never a read past the end.
  for (std::size_t size = 0; size < message.size(); ++size) {
    // Each cut gets a vector of its own, so no leftover bytes of the full message lie behind its
    // end to hide a read too far.
    const std::vector<std::uint8_t> cut(message.begin(), message.begin() + size);
    EXPECT_FALSE(read(cut)) << size;
  }
  // A body of another type.
  EXPECT_FALSE(read(reply(g_variant_new("(s)", "x"))));
  // Lengths that claim more than there is: the array's, a string's, a pixmap's bytes.
  const auto header = read_header(message);
  ASSERT_TRUE(header);
  // Starting at the body keeps the header intact, so each bent message gets as far as the body's
  // reader. Moving one byte at a time hits every length field, whatever its alignment. In
  // little-endian order the four bytes read as 0x0fffffff, about 268 million, far more than the
  // message holds.
  for (std::size_t at = header->body_offset; at + 4 <= message.size(); ++at) {
    auto bent = message;
    bent[at] = 0xff;
    bent[at + 1] = 0xff;
    bent[at + 2] = 0xff;
    bent[at + 3] = 0x0f;
    (void)read(bent);  // must not crash; what it gives is not asked
  }
  // Not a message at all.
  const std::vector<std::uint8_t> nonsense(64, 'x');
  EXPECT_FALSE(read_header(nonsense));
  EXPECT_FALSE(message_size(std::span(nonsense).first<kFixedHeaderBytes>()));
}

// A list of many empty entries is walked over: what it costs follows its bytes.
TEST(ReadItemAnswer, WalksOverManyEmptyEntries) {
  // An empty entry takes 12 bytes, two sides and an array length, and is padded to 16 before the
  // next: about 320000 bytes for the 20000.
  std::vector<GVariant*> entries(20000);
  for (auto& e : entries) e = entry(0, 0, 0);
  // The one usable entry is last, so the width of 1 below shows that the walk got through all
  // those before it.
  entries.push_back(entry(1, 1, 4));
  const auto read_back = read(answer({{"IconPixmap", pixmaps(entries)}}));
  ASSERT_TRUE(read_back);
  ASSERT_NE(read_back->pixmap, nullptr);
  EXPECT_EQ(read_back->pixmap->width, 1);
}

}  // namespace
}  // namespace vindle::modules::tray::sni
