#pragma once

// Splits the byte stream a bus sends (after the authentication) into messages, as the bytes
// arrive, within caps: no message larger than the answer cap is ever held.
//
//   MessageSplitter splitter;
//   const ssize_t got = recv(fd, buffer, sizeof buffer, ...);   // any number of bytes
//   if (!splitter.feed({buffer, got}, on_piece)) fail(splitter.failure());
//
// Each message becomes one piece, handed to `on_piece` once its bytes are in:
// - a message up to the answer cap, whole;
// - a larger one, its header alone (its fields tell whose answer it is); the rest of its bytes
//   are counted and dropped, as is the whole of a message whose header alone is larger than the
//   header cap.
// A message claiming more bytes than the skip cap would hold up every later message while it is
// skipped, and bytes that cannot start a message leave no way to find the next one: the stream
// has failed then, and its connection is to be given up.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "modules/tray/sni/item.hpp"
#include "modules/tray/sni/wire.hpp"

namespace vindle::modules::tray::sni {

class MessageSplitter {
 public:
  struct Caps {
    std::size_t whole = kMaxAnswerBytes;  // a message up to this is read whole
    std::size_t header = 64 * 1024;       // a larger one's header up to this is read
    std::size_t skip = 32 * 1024 * 1024;  // a larger one is skipped up to this
  };
  struct Piece {
    std::span<const std::uint8_t> bytes;  // the whole message, or its header alone
    MessageSize size;                     // the whole message's
    bool whole = false;
  };
  // Takes one piece; false stops taking the pieces of the bytes at hand (its owner ends).
  using PieceSink = std::function<bool(const Piece&)>;

  MessageSplitter() = default;
  explicit MessageSplitter(Caps caps) : caps_(caps) {}

  // Takes the next `bytes` of the stream, handing every piece they complete to `sink` until it
  // says stop. False once the stream has failed.
  bool feed(std::span<const std::uint8_t> bytes, const PieceSink& sink);
  // Why the stream failed; empty while it has not.
  const std::string& failure() const { return failure_; }

 private:
  // Where the next bytes of a message read go: empty while one is skipped or the stream failed.
  std::span<std::uint8_t> space();
  // `got` bytes were put into space(), or skipped: hands the pieces they complete to `sink`. False
  // once the stream has failed or `sink` said stop.
  bool take(std::size_t got, const PieceSink& sink);

  enum class Stage { Fixed, Header, Body, Skip, Failed };

  // After the fixed part of a message: read it whole, or its header only, or nothing of it.
  bool start_message();
  void next_message();

  Caps caps_;
  Stage stage_ = Stage::Fixed;
  std::array<std::uint8_t, kFixedHeaderBytes> fixed_{};
  MessageSize size_;
  std::vector<std::uint8_t> message_;
  std::size_t have_ = 0;       // bytes of the part being read
  std::size_t skip_left_ = 0;  // of a message skipped unread
  std::string failure_;
};

}  // namespace vindle::modules::tray::sni
