#include "modules/tray/sni/item_reader.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "modules/tray/sni/gio.hpp"
#include "modules/tray/sni/item_client.hpp"
#include "modules/tray/sni/wire.hpp"
#include "util/error.hpp"
#include "util/glib_box.hpp"

namespace vindle::modules::tray::sni {
namespace {

// How long the bus may take to welcome a new connection.
constexpr auto kOpenTimeout = std::chrono::seconds(5);
// The serial of our Hello; reads use others.
constexpr std::uint32_t kHelloSerial = 1;
// The header of an oversized answer is read for its serial; one larger than this is skipped
// unread too (a bus sends headers of a few hundred bytes).
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// What one wake-up of the thread reads at most before it lets other work run.
constexpr std::size_t kReadBudget = 1024 * 1024;
// Reads waiting to be sent; a bus that takes none of them is not sent more.
constexpr std::size_t kMaxOutgoing = 64 * 1024;
// The bus's answer to our authentication is one short line.
constexpr std::size_t kMaxAuthLine = 512;
// A message buffer larger than this is given back once its message is read.
constexpr std::size_t kKeptBuffer = 64 * 1024;

// A message built by GDBus, as bytes.
std::vector<std::uint8_t> to_bytes(GDBusMessage* message, std::uint32_t serial) {
  g_dbus_message_set_serial(message, serial);
  gsize size = 0;
  GErrorOut error;
  guchar* blob = g_dbus_message_to_blob(message, &size, G_DBUS_CAPABILITY_FLAGS_NONE, error.out());
  if (blob == nullptr) throw error.to_error("Failed to write a D-Bus message");
  std::vector<std::uint8_t> bytes(blob, blob + size);
  g_free(blob);
  return bytes;
}

// The authentication (EXTERNAL, our uid as the bus sees it on the socket) sent at once with
// BEGIN and the Hello: the bus reads them in order.
std::vector<std::uint8_t> greeting() {
  std::string text(1, '\0');
  text += "AUTH EXTERNAL ";
  for (const char digit : std::to_string(::geteuid())) text += fmt::format("{:02x}", digit);
  text += "\r\nBEGIN\r\n";
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  GDBusMessagePtr hello(g_dbus_message_new_method_call(
      "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello"));
  const auto message = to_bytes(hello.get(), kHelloSerial);
  bytes.insert(bytes.end(), message.begin(), message.end());
  return bytes;
}

enum class Part { AuthLine, Fixed, Header, Body, Skip };

}  // namespace

struct ItemReader::Link {
  explicit Link(AnswerSink answers) : sink(std::move(answers)) {}

  const AnswerSink sink;

  // Shared by both threads.
  mutable std::mutex mutex;
  Status status;
  int fd = -1;  // while the socket is open
  std::vector<std::uint8_t> outgoing;
  std::unordered_set<std::uint32_t> awaited;

  // The D-Bus thread's alone.
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  GObjectPtr<GIOStream> stream;
  GSource* input = nullptr;
  GSource* timer = nullptr;
  Part part = Part::AuthLine;
  std::string line;  // of the bus's answer to the authentication
  std::array<std::uint8_t, kFixedHeaderBytes> fixed{};
  MessageSize size;
  std::vector<std::uint8_t> message;
  std::size_t have = 0;       // bytes of the part being read
  std::size_t skip_left = 0;  // of a message skipped unread
};

namespace {

using LinkPtr = std::shared_ptr<ItemReader::Link>;
using LinkBox = GBox<LinkPtr>;

void drop_source(GSource*& source) {
  if (source == nullptr) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

// D-Bus thread: the end of the connection, for `reason` (empty when its owner closed it).
void end(ItemReader::Link& link, std::string reason) {
  {
    std::lock_guard lock(link.mutex);
    if (link.status.state == ItemReader::State::Ended) return;
    link.status.state = ItemReader::State::Ended;
    link.status.failure = std::move(reason);
    link.fd = -1;
    link.awaited.clear();
  }
  g_cancellable_cancel(link.cancellable.get());
  drop_source(link.input);
  drop_source(link.timer);
  if (link.stream) g_io_stream_close(link.stream.get(), nullptr, nullptr);
  link.stream.reset();
  link.message = {};
}

bool ended(const ItemReader::Link& link) {
  std::lock_guard lock(link.mutex);
  return link.status.state == ItemReader::State::Ended;
}

// Takes an awaited reply: true when `serial` was awaited.
bool take_awaited(ItemReader::Link& link, std::uint32_t serial) {
  std::lock_guard lock(link.mutex);
  return link.awaited.erase(serial) != 0;
}

void deliver_message(ItemReader::Link& link) {
  const auto header = read_header(link.message);
  if (!header) return;
  const bool reply = header->type == MessageType::MethodReturn;
  if (!reply && header->type != MessageType::Error) return;
  if (header->reply_serial == kHelloSerial) {
    if (!reply) {
      const std::string text = read_error_text(link.message, *header);
      end(link, text.empty() ? header->error_name : text);
      return;
    }
    drop_source(link.timer);
    std::lock_guard lock(link.mutex);
    link.status.state = ItemReader::State::Ready;
    link.status.welcomed = true;
    return;
  }
  if (!take_awaited(link, header->reply_serial)) return;
  PropertiesAnswer answer{header->reply_serial, {}, std::nullopt, false};
  if (reply) {
    answer.properties = read_item_answer(link.message, *header);
    answer.owner = header->sender;
  }
  link.sink(std::move(answer));
}

// An answer too large to read, known by its header.
void deliver_too_large(ItemReader::Link& link) {
  const auto header = read_header(link.message);
  if (!header || header->reply_serial == kHelloSerial) return;
  if (header->type != MessageType::MethodReturn && header->type != MessageType::Error) return;
  if (!take_awaited(link, header->reply_serial)) return;
  link.sink(PropertiesAnswer{header->reply_serial, header->sender, std::nullopt, true});
}

// After the fixed part of a message: read it whole, or its header only, or nothing of it.
bool start_message(ItemReader::Link& link) {
  const auto size = message_size(link.fixed);
  if (!size) return false;
  link.size = *size;
  if (size->total <= kMaxAnswerBytes) {
    link.part = Part::Body;
    link.message.assign(link.fixed.begin(), link.fixed.end());
    link.message.resize(size->total);
  } else if (size->header <= kMaxHeaderBytes) {
    link.part = Part::Header;
    link.message.assign(link.fixed.begin(), link.fixed.end());
    link.message.resize(size->header);
  } else {
    link.part = Part::Skip;
    link.skip_left = size->total - kFixedHeaderBytes;
  }
  link.have = kFixedHeaderBytes;
  return true;
}

void next_message(ItemReader::Link& link) {
  link.part = Part::Fixed;
  link.have = 0;
  if (link.message.capacity() <= kKeptBuffer) {
    link.message.clear();
    return;
  }
  link.message = {};
  // The allocator keeps a large block it was given back for the next one, in this thread's
  // arena: a large answer a second would hold its size for good.
  ::malloc_trim(0);
}

// Takes the parts that are complete. Returns false once the link has ended.
bool take_complete(ItemReader::Link& link) {
  for (;;) {
    if (link.part == Part::Body && link.have == link.message.size()) {
      deliver_message(link);
      if (ended(link)) return false;
      next_message(link);
    } else if (link.part == Part::Header && link.have == link.message.size()) {
      deliver_too_large(link);
      link.part = Part::Skip;
      link.skip_left = link.size.total - link.size.header;
    } else if (link.part == Part::Skip && link.skip_left == 0) {
      next_message(link);
    } else {
      return true;
    }
  }
}

// Takes the bytes just read into the part they belong to. Returns false once the link has
// ended.
bool take_bytes(ItemReader::Link& link, std::size_t got) {
  switch (link.part) {
    case Part::AuthLine: {
      const std::string_view line(link.line);
      if (!line.ends_with("\r\n")) {
        if (line.size() >= kMaxAuthLine) end(link, "the bus answered with an overlong line");
        return !ended(link);
      }
      if (!line.starts_with("OK ")) {
        end(link, "the bus refused us: " + std::string(line.substr(0, line.size() - 2)));
        return false;
      }
      link.part = Part::Fixed;
      link.have = 0;
      return true;
    }
    case Part::Fixed:
      link.have += got;
      if (link.have == kFixedHeaderBytes && !start_message(link)) {
        end(link, "the bus sent what is not a D-Bus message");
        return false;
      }
      break;
    case Part::Header:
    case Part::Body:
      link.have += got;
      break;
    case Part::Skip:
      link.skip_left -= got;
      break;
  }
  return take_complete(link);
}

// Reads what the socket holds, up to the budget. Returns false once the link has ended.
bool read_input(ItemReader::Link& link, int fd) {
  std::array<std::uint8_t, 16 * 1024> scratch;
  std::size_t budget = kReadBudget;
  while (budget > 0) {
    std::span<std::uint8_t> into;
    switch (link.part) {
      case Part::AuthLine:
        // A byte at a time: what follows the line is the first message.
        link.line.push_back('\0');
        into = std::span(reinterpret_cast<std::uint8_t*>(&link.line.back()), 1);
        break;
      case Part::Fixed:
        into = std::span(link.fixed).subspan(link.have);
        break;
      case Part::Header:
      case Part::Body:
        into = std::span(link.message).subspan(link.have);
        break;
      case Part::Skip:
        into = std::span(scratch).first(std::min(scratch.size(), link.skip_left));
        break;
    }
    const ssize_t n = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
    if (link.part == Part::AuthLine && n != 1) link.line.pop_back();
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      end(link, n == 0 ? "the bus closed the connection" : os_error_text(errno));
      return false;
    }
    const auto got = static_cast<std::size_t>(n);
    budget -= std::min(budget, got);
    if (!take_bytes(link, got)) return false;
  }
  return true;
}

gboolean on_input(gint fd, GIOCondition /*condition*/, gpointer data) {
  const LinkPtr link = LinkBox::get(data);
  return read_input(*link, fd) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean on_open_timeout(gpointer data) {
  ItemReader::Link& link = *LinkBox::get(data);
  // The source is going: not destroyed again.
  g_source_unref(std::exchange(link.timer, nullptr));
  end(link, "the bus did not answer in time");
  return G_SOURCE_REMOVE;
}

GSource* attach(GSource* source, GSourceFunc callback, const LinkPtr& link) {
  g_source_set_callback(source, callback, LinkBox::give(link), LinkBox::destroy);
  g_source_attach(source, g_main_context_get_thread_default());
  return source;
}

void on_connected(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  const auto box = LinkBox::take(data);
  ItemReader::Link& link = **box;
  GErrorOut error;
  GObjectPtr<GIOStream> stream(g_dbus_address_get_stream_finish(result, nullptr, error.out()));
  if (!stream) {
    end(link, error.text());
    return;
  }
  if (ended(link)) {
    g_io_stream_close(stream.get(), nullptr, nullptr);
    return;
  }
  if (!G_IS_SOCKET_CONNECTION(stream.get())) {
    end(link, "the bus address is not a socket");
    return;
  }
  const int fd = g_socket_get_fd(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream.get())));
  link.stream = std::move(stream);
  // A few hundred bytes into a new socket: it takes them whole.
  const auto hello = greeting();
  if (::send(fd, hello.data(), hello.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
      static_cast<ssize_t>(hello.size())) {
    end(link, "could not write to the bus");
    return;
  }
  {
    std::lock_guard lock(link.mutex);
    link.fd = fd;
  }
  link.input =
      attach(g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)),
             G_SOURCE_FUNC(on_input), *box);
}

// Main thread, under the link's lock: sends what waits, as far as the socket takes it.
void flush_locked(ItemReader::Link& link) {
  while (!link.outgoing.empty() && link.fd >= 0) {
    const ssize_t n =
        ::send(link.fd, link.outgoing.data(), link.outgoing.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Full, or broken: the reading side learns of a broken socket and ends the link.
    if (n <= 0) return;
    link.outgoing.erase(link.outgoing.begin(), link.outgoing.begin() + n);
  }
}

}  // namespace

ItemReader::ItemReader(DbusThread& thread, std::string address, AnswerSink sink)
    : thread_(thread), link_(std::make_shared<Link>(std::move(sink))) {
  thread_.post([link = link_, address = std::move(address)] {
    link->timer = attach(
        g_timeout_source_new(static_cast<guint>(std::chrono::milliseconds(kOpenTimeout).count())),
        on_open_timeout, link);
    g_dbus_address_get_stream(address.c_str(), link->cancellable.get(), on_connected,
                              LinkBox::give(link));
  });
}

ItemReader::~ItemReader() {
  thread_.post([link = link_] { end(*link, {}); });
}

ItemReader::Status ItemReader::status() const {
  std::lock_guard lock(link_->mutex);
  return link_->status;
}

bool ItemReader::send_get_all(std::uint32_t serial, const std::string& bus_name,
                              const std::string& path) {
  std::lock_guard lock(link_->mutex);
  if (link_->status.state != State::Ready) return false;
  GDBusMessagePtr message(g_dbus_message_new_method_call(
      bus_name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "GetAll"));
  g_dbus_message_set_body(message.get(), g_variant_new("(s)", kItemInterface));
  g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
  const auto bytes = to_bytes(message.get(), serial);
  if (link_->outgoing.size() + bytes.size() > kMaxOutgoing) return false;
  // Awaited before it can be answered.
  link_->awaited.insert(serial);
  link_->outgoing.insert(link_->outgoing.end(), bytes.begin(), bytes.end());
  flush_locked(*link_);
  return true;
}

void ItemReader::forget(std::uint32_t serial) {
  std::lock_guard lock(link_->mutex);
  link_->awaited.erase(serial);
}

void ItemReader::flush() {
  std::lock_guard lock(link_->mutex);
  flush_locked(*link_);
}

}  // namespace vindle::modules::tray::sni
