#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/stop_signal.hpp"

namespace vindle::test {

// What a scripted server does with each connection it accepts.
struct ServerScript {
  enum class Kind {
    Reply,        // read the first line, send `reply`, hang up
    CloseAtOnce,  // hang up before reading anything
    Silent,       // read everything, never answer, wait for the client to hang up
  };
  Kind kind = Kind::Reply;
  std::string reply;
  // Reply: pause before each single byte; zero sends the reply in one go.
  std::chrono::milliseconds gap{0};

  static ServerScript replying(std::string bytes) { return {Kind::Reply, std::move(bytes), {}}; }
  static ServerScript trickling(std::string bytes, std::chrono::milliseconds gap) {
    return {Kind::Reply, std::move(bytes), gap};
  }
  static ServerScript closing() { return {Kind::CloseAtOnce, {}, {}}; }
  static ServerScript silent() { return {Kind::Silent, {}, {}}; }
};

// A Unix stream socket server on a thread, playing one script for every connection, one
// connection at a time. It records what each client sent until it hung up. The socket file is
// removed and the thread stopped when the server is destroyed.
class ScriptedSocketServer {
 public:
  ScriptedSocketServer(std::filesystem::path path, ServerScript script);
  ~ScriptedSocketServer();
  ScriptedSocketServer(const ScriptedSocketServer&) = delete;
  ScriptedSocketServer& operator=(const ScriptedSocketServer&) = delete;

  // What each finished connection sent, in order, once `count` connections have finished (or
  // the timeout passed: then what finished so far).
  std::vector<std::string> transcripts(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void serve(const StopSignal& stop);
  void handle(int connection, const StopSignal& stop);

  std::filesystem::path path_;
  ServerScript script_;
  int listener_ = -1;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<std::string> transcripts_;
  std::jthread thread_;
};

// Leaves a socket file at `path` that nobody listens on, as a crashed daemon would.
void make_stale_socket(const std::filesystem::path& path);

}  // namespace vindle::test
