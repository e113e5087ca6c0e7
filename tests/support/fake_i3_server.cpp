/*
 * A single thread polls the listener, a wake-up descriptor and the connected clients, and does all
 * the reading and writing on the connections. The test's calls only read or change state under the
 * mutex; those that need the thread to act also notify the wake-up descriptor. Received bytes
 * gather per client until a whole message is there, which is then recorded and answered by its
 * type.
 */
#include "support/fake_i3_server.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vindle::test {

namespace {

// Six bytes of magic, four of length and four of type: 6 + 4 + 4.
constexpr std::size_t kHeader = 14;

std::uint32_t read_u32(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

}  // namespace

// Length and type go out in the machine's own byte order, as read_u32 takes them. The length
// counts the payload alone: a payload of 2 bytes makes a message of 16.
std::string i3_message(std::uint32_t type, const std::string& payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::string message = "i3-ipc";
  message.append(reinterpret_cast<const char*>(&length), 4);
  message.append(reinterpret_cast<const char*>(&type), 4);
  return message + payload;
}

std::string i3_workspace_json(int num, const std::string& name, bool visible, bool focused,
                              bool urgent) {
  // The id is the digit 9 followed by the number, so 3 gives 93; a negative number counts as 0
  // there and gives 90, while "num" keeps its sign.
  return fmt::format(R"({{"id":9{},"num":{},"name":"{}","visible":{},"focused":{},"urgent":{},)"
                     R"("rect":{{"x":0,"y":0,"width":800,"height":600}},"output":"screen"}})",
                     num < 0 ? 0 : num, num, name, visible, focused, urgent);
}

FakeI3Server::FakeI3Server(std::filesystem::path path) : path_(std::move(path)) {
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0) {
    const int err = errno;
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error("fake i3 server: " + std::string(std::strerror(err)));
  }
  // Started last, when the socket already listens, so a client can connect as soon as the
  // constructor returns.
  thread_ = std::thread([this] { serve(); });
}

FakeI3Server::~FakeI3Server() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The flag is set before the wake-up, so the woken thread finds it; the listener is closed only
  // after the join, because the thread polls it until then.
  wake_.notify();
  thread_.join();
  close(listener_);
  std::filesystem::remove(path_);
}

void FakeI3Server::set_workspaces(std::string json) {
  std::lock_guard lock(mutex_);
  workspaces_ = std::move(json);
  // handle prefers a raw reply, so an earlier one must go for the new list to be sent.
  raw_reply_.reset();
}

void FakeI3Server::set_raw_reply(std::string bytes) {
  std::lock_guard lock(mutex_);
  raw_reply_ = std::move(bytes);
}

void FakeI3Server::set_hang(bool hang) {
  std::lock_guard lock(mutex_);
  hang_ = hang;
}

void FakeI3Server::set_after_subscribe(AfterSubscribe after) {
  std::lock_guard lock(mutex_);
  after_subscribe_ = after;
}

void FakeI3Server::send_event(std::uint32_t type, const std::string& payload) {
  send_raw_to_subscribers(i3_message(type, payload));
}

void FakeI3Server::send_raw_to_subscribers(const std::string& bytes) {
  {
    std::lock_guard lock(mutex_);
    // Only queued here; serve sends it to the clients that are subscribed when it gets to it.
    outgoing_.push_back(bytes);
  }
  wake_.notify();
}

std::size_t FakeI3Server::count(std::uint32_t type) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(requests_.begin(), requests_.end(), type));
}

std::vector<std::string> FakeI3Server::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::size_t FakeI3Server::open_connections() const {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

std::size_t FakeI3Server::subscribers() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(clients_.begin(), clients_.end(),
                                                [](const Client& c) { return c.subscribed; }));
}

void FakeI3Server::write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // With MSG_NOSIGNAL a peer that has closed gives an error return instead of a SIGPIPE, which
    // would end the test process.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0 && errno != EINTR) return;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
}

void FakeI3Server::serve() {
  for (;;) {
    std::vector<pollfd> fds = {{listener_, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    {
      std::lock_guard lock(mutex_);
      for (const Client& c : clients_) fds.push_back({c.fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;

    // Held for the rest of the pass but not during poll, so the test's calls do not block while
    // the thread waits for something to happen.
    std::lock_guard lock(mutex_);
    if (fds[1].revents & POLLIN) {
      wake_.drain();
      if (stopping_) {
        for (const Client& c : clients_) close(c.fd);
        clients_.clear();
        return;
      }
      for (const std::string& bytes : outgoing_) {
        for (const Client& c : clients_) {
          if (c.subscribed) write_all(c.fd, bytes);
        }
      }
      outgoing_.clear();
    }
    // Clients polled in this pass are the first ones of the list, in order.
    for (std::size_t i = fds.size(); i-- > 2;) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Client& client = clients_[i - 2];
      char buffer[4096];
      const ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
      if (n > 0) client.input.append(buffer, static_cast<std::size_t>(n));
      if (n <= 0 || !handle(client)) {
        close(client.fd);
        // The loop runs backwards, so erasing here shifts only clients already visited.
        clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i - 2));
      }
    }
    if (fds[0].revents & POLLIN) accept_client();
  }
}

void FakeI3Server::accept_client() {
  const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) clients_.push_back(Client{fd, {}, false});
}

bool FakeI3Server::handle(Client& client) {
  while (client.input.size() >= kHeader) {
    const std::uint32_t length = read_u32(client.input, 6);
    const std::uint32_t type = read_u32(client.input, 10);
    // An incomplete message stays in the buffer until more bytes arrive: with a length of 20,
    // nothing is handled below 34 bytes.
    if (client.input.size() < kHeader + length) return true;
    const std::string payload = client.input.substr(kHeader, length);
    client.input.erase(0, kHeader + length);
    requests_.push_back(type);
    switch (type) {
      case 0:
        commands_.push_back(payload);
        write_all(client.fd, i3_message(0, R"([{"success":true}])"));
        break;
      case 1:
        // The request is already counted, so the test can wait for its arrival although no answer
        // comes.
        if (hang_) break;
        write_all(client.fd, raw_reply_ ? *raw_reply_ : i3_message(1, workspaces_));
        break;
      case 2:
        client.subscribed = true;
        write_all(client.fd, i3_message(2, R"({"success":true})"));
        if (after_subscribe_ == AfterSubscribe::HangUp) return false;
        if (after_subscribe_ == AfterSubscribe::BadMagic) {
          // A full header of 14 bytes, 6 of magic and 8 zeros for length and type, so nothing but
          // the magic is wrong.
          write_all(client.fd, "i3-ipx" + std::string(8, '\0'));
        }
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace vindle::test
