#pragma once

// A fake i3-compatible window manager on a Unix socket, served by a thread: it answers
// GET_WORKSPACES with the list it is given, SUBSCRIBE with success (and remembers the
// subscriber, or plays a broken window manager), RUN_COMMAND with success (and records the
// command), and sends events to its subscribers on demand.
//
//   FakeI3Server server(dir.path() / "i3.sock");
//   server.set_workspaces(R"([{"num":1,"name":"1",...}])");
//   ... server.send_event(0x80000000, R"({"change":"focus"})");
//   wait_until([&] { return server.count(1) == 2; });

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/event_fd.hpp"

namespace vindle::test {

class FakeI3Server {
 public:
  explicit FakeI3Server(std::filesystem::path path);
  // Closes every connection, removes the socket file and ends the thread.
  ~FakeI3Server();
  FakeI3Server(const FakeI3Server&) = delete;
  FakeI3Server& operator=(const FakeI3Server&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The JSON payload of the next GET_WORKSPACES replies.
  void set_workspaces(std::string json);
  // Replaces the whole GET_WORKSPACES reply, header included (for broken framing); with
  // `hang`, nothing is sent at all and the connection stays open.
  void set_raw_reply(std::string bytes);
  void set_hang(bool hang);
  // What the server does right after it answered a SUBSCRIBE: keep the subscriber, hang up on
  // it, or send it a message with a wrong magic (and keep it).
  enum class AfterSubscribe { Keep, HangUp, BadMagic };
  void set_after_subscribe(AfterSubscribe after);

  // Sends one message of `type` to every subscriber.
  void send_event(std::uint32_t type, const std::string& payload);
  // Sends raw bytes to every subscriber.
  void send_raw_to_subscribers(const std::string& bytes);

  // How many requests of `type` arrived so far.
  std::size_t count(std::uint32_t type) const;
  // The RUN_COMMAND payloads, in order.
  std::vector<std::string> commands() const;
  // Connections currently open (subscribers included) and subscribers.
  std::size_t open_connections() const;
  std::size_t subscribers() const;

 private:
  struct Client {
    int fd = -1;
    std::string input;
    bool subscribed = false;
  };

  void serve();
  void accept_client();
  // Handles what `client` sent; false when it must be closed.
  bool handle(Client& client);
  void write_all(int fd, const std::string& bytes);

  std::filesystem::path path_;
  int listener_ = -1;
  EventFd wake_;  // the test changed something the thread must act on
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::vector<Client> clients_;
  std::vector<std::string> outgoing_;  // bytes for every subscriber, sent by the thread
  std::string workspaces_ = "[]";
  std::optional<std::string> raw_reply_;
  bool hang_ = false;
  AfterSubscribe after_subscribe_ = AfterSubscribe::Keep;
  std::vector<std::uint32_t> requests_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

// One i3 IPC message: header and payload.
std::string i3_message(std::uint32_t type, const std::string& payload);

// The JSON object of one workspace as i3 sends it (with i3's extra members `id` and `rect`).
std::string i3_workspace_json(int num, const std::string& name, bool visible, bool focused,
                              bool urgent);

}  // namespace vindle::test
