/*
 * Reads D-Bus messages straight from their bytes, in steps: the size from the fixed part, then the
 * header, then the body that the header locates. All reading past the fixed part goes through
 * Reader, a cursor that checks its bound before each read and throws Malformed, which the entry
 * points turn into an empty result. Callers pass the whole message and not just its body, because
 * alignment counts from the message's first byte. Strings and pixel data stay views into those
 * bytes until a result copies them.
 */
#include "modules/tray/sni/wire.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "util/utf8.hpp"

namespace vindle::modules::tray::sni {
namespace {

// The limits of the D-Bus protocol.
constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 27;
// Also bounds the header fields, which are an array on the wire.
constexpr std::uint32_t kMaxArrayBytes = std::uint32_t{1} << 26;
// Bounds the recursion of complete_type_end and skip: depth 64 is still read, 65 is Malformed.
constexpr int kMaxDepth = 64;

// Header field codes.
constexpr std::uint8_t kPathField = 1;
constexpr std::uint8_t kInterfaceField = 2;
constexpr std::uint8_t kMemberField = 3;
constexpr std::uint8_t kErrorNameField = 4;
constexpr std::uint8_t kReplySerialField = 5;
constexpr std::uint8_t kSenderField = 7;
constexpr std::uint8_t kSignatureField = 8;

// Thrown inside this file when the bytes are not what they claim; the entry points catch it.
struct Malformed {};

// Rounds up to a multiple of `alignment`, which must not be zero: 13 at 8 gives (13 + 7) / 8 * 8 =
// 16, and 16 stays 16.
std::size_t align_up(std::size_t position, std::size_t alignment) {
  return (position + alignment - 1) / alignment * alignment;
}

// Goes from the most significant byte down, so the host's own byte order does not matter. The
// little-endian bytes 1, 2, 0, 0 are taken from index 3 to 0 and give 2 * 256 + 1 = 513.
std::uint32_t load_u32(const std::uint8_t* bytes, bool little) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t byte = bytes[little ? 3 - i : i];
    value = value << 8 | byte;
  }
  return value;
}

// For the fixed-size basic types the alignment is also the size, which Reader::skip relies on.
// Strings and arrays align to 4 for the length they start with.
std::size_t alignment_of(char code) {
  switch (code) {
    case 'n':
    case 'q':
      return 2;
    case 'b':
    case 'i':
    case 'u':
    case 'h':
    case 's':
    case 'o':
    case 'a':
      return 4;
    case 'x':
    case 't':
    case 'd':
    case '(':
    case '{':
      return 8;
    default:  // y, g, v
      return 1;
  }
}

// A variant is not basic, so it cannot be a dictionary key.
bool is_basic(char code) {
  return std::string_view("ybnqiuxtdhsog").find(code) != std::string_view::npos;
}

// The end of the single complete type that starts at `at` in `signature`.
std::size_t complete_type_end(std::string_view signature, std::size_t at, int depth) {
  // Reaching the end here means a type was due and none came, as with an empty signature or a lone
  // "a".
  if (depth > kMaxDepth || at >= signature.size()) throw Malformed{};
  const char code = signature[at];
  if (is_basic(code) || code == 'v') return at + 1;
  // In "a{sv}" the element starts at 1 and ends at 5, and the array type ends with it.
  if (code == 'a') return complete_type_end(signature, at + 1, depth + 1);
  if (code != '(' && code != '{') throw Malformed{};
  const char close = code == '(' ? ')' : '}';
  std::size_t position = at + 1;
  int members = 0;
  while (position < signature.size() && signature[position] != close) {
    // With no members passed yet, this one is the dictionary key, which must be a basic type.
    if (code == '{' && members == 0 && !is_basic(signature[position])) throw Malformed{};
    position = complete_type_end(signature, position, depth + 1);
    ++members;
  }
  // Refuses a bracket that is never closed, an empty struct, and a dictionary entry that is not
  // exactly a key and a value.
  if (position >= signature.size() || members == 0 || (code == '{' && members != 2)) {
    throw Malformed{};
  }
  return position + 1;
}

// `signature` is one complete type.
void check_single_type(std::string_view signature) {
  if (complete_type_end(signature, 0, 0) != signature.size()) throw Malformed{};
}

// Reads values from [position, end) of a message, aligned from its first byte.
class Reader {
 public:
  // From here on position_ <= end_ <= message_.size() holds, so the subtraction in take() cannot
  // wrap.
  Reader(std::span<const std::uint8_t> message, bool little, std::size_t position, std::size_t end)
      : message_(message), little_(little), position_(position), end_(end) {
    if (end_ > message_.size() || position_ > end_) throw Malformed{};
  }

  std::size_t position() const { return position_; }
  bool at_end() const { return position_ >= end_; }

  // The padding must fit before end_ as well; its bytes are passed over without being looked at.
  void align(std::size_t alignment) {
    const std::size_t next = align_up(position_, alignment);
    if (next > end_) throw Malformed{};
    position_ = next;
  }
  // The count is compared with the bytes left instead of being added to the position, so a huge
  // count cannot overflow the test.
  std::span<const std::uint8_t> take(std::size_t count) {
    if (count > end_ - position_) throw Malformed{};
    const auto bytes = message_.subspan(position_, count);
    position_ += count;
    return bytes;
  }
  std::uint8_t u8() { return take(1)[0]; }
  std::uint32_t u32() {
    align(4);
    return load_u32(take(4).data(), little_);
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  // A string or object path: its length, its bytes and a nul.
  std::string_view string() { return text(u32()); }
  // A signature's length is a single byte, so unlike a string it needs no alignment.
  std::string_view signature() { return text(u8()); }

  // Goes over one value of the single complete type `type`.
  void skip(std::string_view type, int depth) {
    // `type` must have passed check_single_type: front(), type[1] and the search for a closing
    // bracket below rely on its being complete.
    if (depth > kMaxDepth) throw Malformed{};
    switch (type.front()) {
      case 'y':
        take(1);
        return;
      case 's':
      case 'o':
        string();
        return;
      case 'g':
        signature();
        return;
      case 'v': {
        // The variant's type comes from the message itself, so it is checked before the value is
        // read by it.
        const std::string_view inner = signature();
        check_single_type(inner);
        skip(inner, depth + 1);
        return;
      }
      case 'a': {
        const std::uint32_t length = u32();
        if (length > kMaxArrayBytes) throw Malformed{};
        // The elements start aligned even when there are none; their bytes are not looked at.
        align(alignment_of(type[1]));
        // The length counts from the first element, without the padding before it, so one take
        // passes the whole array.
        take(length);
        return;
      }
      case '(':
      case '{': {
        align(8);
        // Starts after the opening bracket: for "(iiay)" the member begins at 1, 2 and 3, then
        // reaches the closing bracket at 5.
        std::size_t member = 1;
        while (type[member] != ')' && type[member] != '}') {
          const std::size_t end = complete_type_end(type, member, depth + 1);
          skip(type.substr(member, end - member), depth + 1);
          member = end;
        }
        return;
      }
      default: {
        // The fixed-size basic types: b, i, u, h take 4 bytes, n, q 2, x, t, d 8.
        const std::size_t size = alignment_of(type.front());
        align(size);
        take(size);
        return;
      }
    }
  }

 private:
  // The length leaves out the nul, so one byte more is taken and must be zero. The view points
  // into the message and is valid only as long as its bytes are.
  std::string_view text(std::size_t length) {
    const auto bytes = take(length + 1);
    if (bytes[length] != 0) throw Malformed{};
    return {reinterpret_cast<const char*>(bytes.data()), length};
  }

  std::span<const std::uint8_t> message_;
  bool little_;
  std::size_t position_;
  std::size_t end_;
};

// Needs a message that is not empty. In read_header, message_size has already limited the first
// byte to 'l' or 'B'.
bool little_endian(std::span<const std::uint8_t> message) { return message[0] == 'l'; }

// The min keeps the subtraction from wrapping when the body would start past the end. With 100
// bytes and an offset of 80, 20 are left, so a body of 21 is Malformed.
Reader body_reader(std::span<const std::uint8_t> message, const MessageHeader& header) {
  if (header.body_size > message.size() - std::min(message.size(), header.body_offset)) {
    throw Malformed{};
  }
  return Reader(message, little_endian(message), header.body_offset,
                header.body_offset + header.body_size);
}

// A text property: valid UTF-8 without nul, else absent.
std::optional<std::string> text_value(std::string_view value) {
  if (value.find('\0') != std::string_view::npos || !utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

// The last entry of an IconPixmap (a(iiay)): its sides and bytes, or nothing for an empty list.
struct PixmapEntry {
  std::int32_t width = 0;
  std::int32_t height = 0;
  // A view into the message, so going over many entries copies no pixels.
  std::span<const std::uint8_t> argb;
};

// Each entry overwrites the one before, so the whole list is walked but only the last is kept.
std::optional<PixmapEntry> last_pixmap_entry(Reader& reader) {
  const std::uint32_t length = reader.u32();
  if (length > kMaxArrayBytes) throw Malformed{};
  reader.align(8);
  const std::size_t end = reader.position() + length;
  std::optional<PixmapEntry> last;
  while (reader.position() < end) {
    reader.align(8);
    PixmapEntry entry;
    entry.width = reader.i32();
    entry.height = reader.i32();
    const std::uint32_t bytes = reader.u32();
    if (bytes > kMaxArrayBytes) throw Malformed{};
    entry.argb = reader.take(bytes);
    last = entry;
  }
  // The reader is bounded by the body, not by this array, so an entry can run past the array's
  // end; that is caught here.
  if (reader.position() != end) throw Malformed{};
  return last;
}

// Null when the entry cannot be used. The sides are tested first, so they are positive before they
// are cast and multiplied: 2 by 3 needs exactly 24 bytes. The pixels are copied, so the result
// outlives the message.
std::shared_ptr<const IconPixmap> usable_pixmap(const PixmapEntry& entry) {
  if (entry.width < 1 || entry.height < 1 || entry.width > kMaxPixmapSide ||
      entry.height > kMaxPixmapSide) {
    return nullptr;
  }
  if (entry.argb.size() !=
      static_cast<std::size_t>(entry.width) * static_cast<std::size_t>(entry.height) * 4) {
    return nullptr;
  }
  auto pixmap = std::make_shared<IconPixmap>();
  pixmap->width = entry.width;
  pixmap->height = entry.height;
  pixmap->argb.assign(entry.argb.begin(), entry.argb.end());
  return pixmap;
}

}  // namespace

// The body's length is at byte 4 and that of the fields at byte 12. With 45 bytes of fields and a
// body of 10, the header is 61 rounded up to 64 and the total 74.
std::optional<MessageSize> message_size(std::span<const std::uint8_t, kFixedHeaderBytes> fixed) {
  if ((fixed[0] != 'l' && fixed[0] != 'B') || fixed[3] != 1) return std::nullopt;
  const bool little = fixed[0] == 'l';
  const std::uint32_t body = load_u32(fixed.data() + 4, little);
  const std::uint32_t fields = load_u32(fixed.data() + 12, little);
  if (fields > kMaxArrayBytes) return std::nullopt;
  MessageSize size;
  size.header = align_up(kFixedHeaderBytes + fields, 8);
  size.total = size.header + body;
  if (size.total > kMaxMessageBytes) return std::nullopt;
  return size;
}

std::optional<MessageHeader> read_header(std::span<const std::uint8_t> message) {
  if (message.size() < kFixedHeaderBytes) return std::nullopt;
  const auto size = message_size(message.first<kFixedHeaderBytes>());
  if (!size || message.size() < size->header) return std::nullopt;
  const std::uint8_t type = message[1];
  if (type < 1 || type > 4) return std::nullopt;
  MessageHeader header;
  header.type = static_cast<MessageType>(type);
  header.body_offset = size->header;
  header.body_size = size->total - size->header;
  const bool little = little_endian(message);
  // The end of the fields without the padding after them, so it can lie before body_offset.
  const std::size_t fields_end = kFixedHeaderBytes + load_u32(message.data() + 12, little);
  try {
    Reader reader(message, little, kFixedHeaderBytes, fields_end);
    while (!reader.at_end()) {
      // Each field is a struct, aligned to 8, of a code and a variant; the signature read here is
      // the variant's.
      reader.align(8);
      const std::uint8_t code = reader.u8();
      const std::string_view signature = reader.signature();
      check_single_type(signature);
      // A known code with another type than expected is skipped like an unknown one, not refused.
      // A field that comes twice keeps its last value.
      if (code == kReplySerialField && signature == "u") {
        header.reply_serial = reader.u32();
      } else if (code == kPathField && signature == "o") {
        header.path = reader.string();
      } else if (code == kInterfaceField && signature == "s") {
        header.interface = reader.string();
      } else if (code == kMemberField && signature == "s") {
        header.member = reader.string();
      } else if ((code == kSenderField || code == kErrorNameField) && signature == "s") {
        (code == kSenderField ? header.sender : header.error_name) = reader.string();
      } else if (code == kSignatureField && signature == "g") {
        header.signature = reader.signature();
      } else {
        reader.skip(signature, 0);
      }
    }
    if (reader.position() != fields_end) return std::nullopt;
  } catch (const Malformed&) {
    return std::nullopt;
  }
  return header;
}

// Only the start of the signature matters, so a body with more values after the string still gives
// its text. A malformed body gives the same empty text as one without a string.
std::string read_error_text(std::span<const std::uint8_t> message, const MessageHeader& header) {
  if (!header.signature.starts_with('s')) return {};
  try {
    Reader reader = body_reader(message, header);
    return std::string(reader.string());
  } catch (const Malformed&) {
    return {};
  }
}

// One pass over the dictionary entries; a Malformed in a late entry discards the properties read
// before it.
std::optional<ItemProperties> read_item_answer(std::span<const std::uint8_t> message,
                                               const MessageHeader& header) {
  if (header.signature != "a{sv}") return std::nullopt;
  try {
    Reader reader = body_reader(message, header);
    const std::uint32_t length = reader.u32();
    if (length > kMaxArrayBytes) return std::nullopt;
    reader.align(8);
    const std::size_t end = reader.position() + length;
    ItemProperties properties;
    std::optional<PixmapEntry> pixmap;
    while (reader.position() < end) {
      reader.align(8);
      const std::string_view name = reader.string();
      const std::string_view type = reader.signature();
      check_single_type(type);
      std::optional<std::string>* text = name == "Id"         ? &properties.id
                                         : name == "Title"    ? &properties.title
                                         : name == "Status"   ? &properties.status
                                         : name == "IconName" ? &properties.icon_name
                                                              : nullptr;
      // A known name with an unexpected type is stepped over and leaves its property as it was.
      if (text != nullptr && type == "s") {
        *text = text_value(reader.string());
      } else if (name == "IconPixmap" && type == "a(iiay)") {
        // Only views are held until the loop ends, because an icon name may still follow and make
        // the pixels needless.
        pixmap = last_pixmap_entry(reader);
      } else {
        reader.skip(type, 0);
      }
    }
    // The entries must end exactly where the array's length says, and the body with them.
    if (reader.position() != end || !reader.at_end()) return std::nullopt;
    // Read only while there is no icon name, whatever the order the properties came in.
    const bool named = properties.icon_name && !properties.icon_name->empty();
    if (!named && pixmap) properties.pixmap = usable_pixmap(*pixmap);
    return properties;
  } catch (const Malformed&) {
    return std::nullopt;
  }
}

}  // namespace vindle::modules::tray::sni
