#include "modules/tray/sni/item_reader.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "modules/tray/sni/gio.hpp"
#include "modules/tray/sni/item_client.hpp"
#include "modules/tray/sni/message_splitter.hpp"
#include "modules/tray/sni/wire.hpp"
#include "util/error.hpp"
#include "util/glib_box.hpp"

namespace vindle::modules::tray::sni {
namespace {

// How long the bus may take to welcome a new connection.
constexpr auto kOpenTimeout = std::chrono::seconds(5);
// The serial of our Hello, and of our two match rules; reads use others.
constexpr std::uint32_t kHelloSerial = 1;
constexpr std::uint32_t kFirstMatchSerial = 2;
// What one wake-up of the thread reads at most before it lets other work run (the watcher's
// calls, among others): a few milliseconds of work at most, even for small signals, while a
// large answer skipped unread takes few wake-ups, each of which a loaded machine may delay.
constexpr std::size_t kReadBudget = 1024 * 1024;
// Reads waiting to be sent; a bus that takes none of them is not sent more.
constexpr std::size_t kMaxOutgoing = 64 * 1024;
// The bus's answer to our authentication is one short line.
constexpr std::size_t kMaxAuthLine = 512;
// A sender over its rate is read again this long after its first signal not taken.
constexpr auto kCoalescePause = std::chrono::seconds(1);
// Senders whose rate is kept; beyond, those quiet for a second are forgotten.
constexpr std::size_t kRatedSenders = 1024;

// The item signals, as match rules and as the reader tells them from others.
constexpr std::array<std::string_view, 2> kMatchRules = {
    "type='signal',interface='org.kde.StatusNotifierItem'",
    "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
    "arg0='org.kde.StatusNotifierItem'"};
static_assert(kFirstMatchSerial + kMatchRules.size() == kFirstReadSerial);
constexpr std::array<std::string_view, 5> kChangeSignals = {
    "NewIcon", "NewAttentionIcon", "NewOverlayIcon", "NewTitle", "NewStatus"};

bool is_change_signal(const MessageHeader& header) {
  if (header.interface == kItemInterface) {
    return std::find(kChangeSignals.begin(), kChangeSignals.end(), header.member) !=
           kChangeSignals.end();
  }
  // The match rule asked only for those of the item interface (its first argument).
  return header.interface == "org.freedesktop.DBus.Properties" &&
         header.member == "PropertiesChanged";
}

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

// A call to the bus itself.
GDBusMessagePtr bus_call(const char* method) {
  return GDBusMessagePtr(g_dbus_message_new_method_call(
      "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method));
}

// The authentication (EXTERNAL, our uid as the bus sees it on the socket) sent at once with
// BEGIN, the Hello and the match rules of the item signals: the bus reads them in order.
std::vector<std::uint8_t> greeting() {
  std::string text(1, '\0');
  text += "AUTH EXTERNAL ";
  for (const char digit : std::to_string(::geteuid())) text += fmt::format("{:02x}", digit);
  text += "\r\nBEGIN\r\n";
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  const auto hello = to_bytes(bus_call("Hello").get(), kHelloSerial);
  bytes.insert(bytes.end(), hello.begin(), hello.end());
  std::uint32_t serial = kFirstMatchSerial;
  for (const std::string_view rule : kMatchRules) {
    GDBusMessagePtr add_match = bus_call("AddMatch");
    g_dbus_message_set_body(add_match.get(), g_variant_new("(s)", std::string(rule).c_str()));
    // A rule the bus refuses only costs its signals: no answer is wanted.
    g_dbus_message_set_flags(add_match.get(), G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    const auto message = to_bytes(add_match.get(), serial++);
    bytes.insert(bytes.end(), message.begin(), message.end());
  }
  return bytes;
}

// How many signals of one sender came within its current second.
struct SenderRate {
  std::chrono::steady_clock::time_point since;
  std::uint32_t count = 0;
  bool coalesced = false;  // a signal was not taken: its items are to be read again
};

}  // namespace

struct ItemReader::Link {
  Link(AnswerSink answer_sink, SignalSink signal_sink)
      : answers(std::move(answer_sink)), signals(std::move(signal_sink)) {}

  const AnswerSink answers;
  const SignalSink signals;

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
  GSource* coalesce_timer = nullptr;  // while a sender's signals are coalesced
  bool authenticated = false;
  std::string line;  // of the bus's answer to the authentication
  MessageSplitter splitter;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  std::unordered_map<std::string, SenderRate> rates;
  // When quiet senders were last forgotten: a full map is swept once per pause, not per signal.
  std::chrono::steady_clock::time_point swept{};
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
  drop_source(link.coalesce_timer);
  if (link.stream) g_io_stream_close(link.stream.get(), nullptr, nullptr);
  link.stream.reset();
  link.splitter = MessageSplitter();
  link.rates.clear();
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

GSource* attach(GSource* source, GSourceFunc callback, const LinkPtr& link);

// The coalesced senders' items are read again; senders quiet for a while are forgotten.
gboolean on_coalesce_timer(gpointer data) {
  ItemReader::Link& link = *LinkBox::get(data);
  g_source_unref(std::exchange(link.coalesce_timer, nullptr));
  const auto now = std::chrono::steady_clock::now();
  for (auto it = link.rates.begin(); it != link.rates.end();) {
    if (std::exchange(it->second.coalesced, false)) link.signals(ItemSignal{it->first, {}});
    it = now - it->second.since >= kCoalescePause ? link.rates.erase(it) : std::next(it);
  }
  return G_SOURCE_REMOVE;
}

void take_signal(ItemReader::Link& link, const LinkPtr& self, const MessageHeader& header) {
  if (header.sender.empty() || header.path.empty() || !is_change_signal(header)) return;
  const auto now = std::chrono::steady_clock::now();
  if (link.rates.size() >= kRatedSenders && now - link.swept >= kCoalescePause) {
    link.swept = now;
    std::erase_if(link.rates, [&](const auto& entry) {
      return !entry.second.coalesced && now - entry.second.since >= kCoalescePause;
    });
  }
  SenderRate& rate = link.rates[header.sender];
  if (now - rate.since >= std::chrono::seconds(1)) {
    rate.since = now;
    rate.count = 0;
  }
  if (++rate.count <= kSignalsPerSecond) {
    link.signals(ItemSignal{header.sender, header.path});
    return;
  }
  // Counted only; one mark for all the sender's items follows.
  rate.coalesced = true;
  if (link.coalesce_timer == nullptr) {
    link.coalesce_timer = attach(
        g_timeout_source_new(static_cast<guint>(std::chrono::milliseconds(kCoalescePause).count())),
        on_coalesce_timer, self);
  }
}

// Takes one message, or the header of one too large to read. False once the link has ended.
bool take_piece(ItemReader::Link& link, const LinkPtr& self, const MessageSplitter::Piece& piece) {
  const auto header = read_header(piece.bytes);
  if (!header) return true;
  if (header->type == MessageType::Signal) {
    take_signal(link, self, *header);
    return true;
  }
  const bool reply = header->type == MessageType::MethodReturn;
  if (!reply && header->type != MessageType::Error) return true;
  if (header->reply_serial == kHelloSerial) {
    if (!reply) {
      const std::string text = piece.whole ? read_error_text(piece.bytes, *header) : "";
      end(link, text.empty() ? header->error_name : text);
      return false;
    }
    drop_source(link.timer);
    {
      std::lock_guard lock(link.mutex);
      link.status.state = ItemReader::State::Ready;
      link.status.welcomed = true;
    }
    // What the items signalled before the match rules were in place was not heard.
    link.signals(ItemSignal{});
    return true;
  }
  if (!take_awaited(link, header->reply_serial)) return true;
  PropertiesAnswer answer{header->reply_serial, {}, std::nullopt, !piece.whole};
  if (!piece.whole) {
    // Too large to read: its header alone tells whose answer it is.
    answer.owner = header->sender;
  } else if (reply) {
    answer.properties = read_item_answer(piece.bytes, *header);
    answer.owner = header->sender;
  }
  link.answers(std::move(answer));
  return true;
}

// Takes the bytes of the bus's answer to the authentication, read one at a time (what follows
// the line is the first message). Returns false once the link has ended.
bool take_auth_byte(ItemReader::Link& link) {
  const std::string_view line(link.line);
  if (!line.ends_with("\r\n")) {
    if (line.size() >= kMaxAuthLine) end(link, "the bus answered with an overlong line");
    return !ended(link);
  }
  if (!line.starts_with("OK ")) {
    end(link, "the bus refused us: " + std::string(line.substr(0, line.size() - 2)));
    return false;
  }
  link.authenticated = true;
  return true;
}

// Reads what the socket holds, up to the budget. Returns false once the link has ended.
bool read_input(ItemReader::Link& link, const LinkPtr& self, int fd) {
  std::size_t budget = kReadBudget;
  while (budget > 0) {
    std::span<std::uint8_t> into;
    if (!link.authenticated) {
      link.line.push_back('\0');
      into = std::span(reinterpret_cast<std::uint8_t*>(&link.line.back()), 1);
    } else {
      // Many messages a read: a flood of small signals costs no system call each.
      into = link.buffer;
    }
    const ssize_t n = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
    if (!link.authenticated && n != 1) link.line.pop_back();
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      end(link, n == 0 ? "the bus closed the connection" : os_error_text(errno));
      return false;
    }
    const auto got = static_cast<std::size_t>(n);
    budget -= std::min(budget, got);
    if (!link.authenticated) {
      if (!take_auth_byte(link)) return false;
      continue;
    }
    bool going = true;
    const bool whole = link.splitter.feed(
        into.first(got),
        [&](const MessageSplitter::Piece& piece) { return going = take_piece(link, self, piece); });
    if (!going) return false;
    if (!whole) {
      // The next message cannot be found: the connection is given up, and another opened.
      end(link, link.splitter.failure());
      return false;
    }
  }
  return true;
}

gboolean on_input(gint fd, GIOCondition /*condition*/, gpointer data) {
  const LinkPtr link = LinkBox::get(data);
  return read_input(*link, link, fd) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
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

ItemReader::ItemReader(DbusThread& thread, std::string address, AnswerSink answers,
                       SignalSink signals)
    : thread_(thread), link_(std::make_shared<Link>(std::move(answers), std::move(signals))) {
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
