/*
 * Cuts the byte stream of a D-Bus connection into messages, however the reads happen to split
 * them. `feed` copies bytes to where `space` points, or only counts them while skipping, and
 * `take` then moves the stage on. Once the fixed header is in, the announced sizes decide whether
 * the sink gets the message whole, gets its header alone, or gets nothing.
 */
#include "modules/tray/sni/message_splitter.hpp"

#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>

namespace vindle::modules::tray::sni {
namespace {

// A message buffer larger than this is given back once its message is read.
constexpr std::size_t kKeptBuffer = 64 * 1024;

}  // namespace

std::span<std::uint8_t> MessageSplitter::space() {
  switch (stage_) {
    case Stage::Fixed:
      return std::span(fixed_).subspan(have_);
    case Stage::Header:
    case Stage::Body:
      return std::span(message_).subspan(have_);
    case Stage::Skip:
    case Stage::Failed:
      break;
  }
  // An empty span makes `feed` copy nothing after a failure, and `take` then returns false, so a
  // failed splitter refuses further bytes.
  return {};
}

bool MessageSplitter::start_message() {
  const auto size = message_size(fixed_);
  if (!size) {
    failure_ = "the bus sent what is not a D-Bus message";
    return false;
  }
  if (size->total > caps_.skip) {
    failure_ = fmt::format("the bus sent a message of {} bytes, far over the cap", size->total);
    return false;
  }
  size_ = *size;
  if (size->total <= caps_.whole) {
    stage_ = Stage::Body;
    message_.assign(fixed_.begin(), fixed_.end());
    // The buffer's size is the target: the piece is complete when `have_` equals it. For 100 bytes
    // in total, 16 are already here and 84 are still to come.
    message_.resize(size->total);
  } else if (size->header <= caps_.header) {
    stage_ = Stage::Header;
    message_.assign(fixed_.begin(), fixed_.end());
    message_.resize(size->header);
  } else {
    stage_ = Stage::Skip;
    skip_left_ = size->total - kFixedHeaderBytes;
  }
  have_ = kFixedHeaderBytes;
  return true;
}

void MessageSplitter::next_message() {
  stage_ = Stage::Fixed;
  have_ = 0;
  if (message_.capacity() <= kKeptBuffer) {
    message_.clear();
    return;
  }
  message_ = {};
  // The allocator keeps a large block it was given back for the next one, in this thread's
  // arena: a large answer a second would hold its size for good.
  ::malloc_trim(0);
}

bool MessageSplitter::take(std::size_t got, const PieceSink& sink) {
  switch (stage_) {
    case Stage::Fixed:
      have_ += got;
      if (have_ == kFixedHeaderBytes && !start_message()) {
        stage_ = Stage::Failed;
        return false;
      }
      break;
    case Stage::Header:
    case Stage::Body:
      have_ += got;
      break;
    case Stage::Skip:
      skip_left_ -= got;
      break;
    case Stage::Failed:
      return false;
  }
  // One step can complete the next without new bytes: a header piece with no body leaves nothing
  // to skip.
  for (;;) {
    if (stage_ == Stage::Body && have_ == message_.size()) {
      const bool go_on = sink({message_, size_, true});
      next_message();
      if (!go_on) return false;
    } else if (stage_ == Stage::Header && have_ == message_.size()) {
      const bool go_on = sink({message_, size_, false});
      stage_ = Stage::Skip;
      // With 200,000 bytes in total and a header of 200, 199,800 are skipped.
      skip_left_ = size_.total - size_.header;
      if (!go_on) return false;
    } else if (stage_ == Stage::Skip && skip_left_ == 0) {
      next_message();
    } else {
      return true;
    }
  }
}

bool MessageSplitter::feed(std::span<const std::uint8_t> bytes, const PieceSink& sink) {
  while (!bytes.empty()) {
    // Skipped bytes are only counted.
    std::size_t n = std::min(skip_left_, bytes.size());
    if (stage_ != Stage::Skip) {
      const auto into = space();
      // Never past the end of the current stage, so the next message's bytes stay in `bytes`.
      n = std::min(into.size(), bytes.size());
      std::copy_n(bytes.begin(), n, into.begin());
    }
    bytes = bytes.subspan(n);
    // A sink that stops also ends the loop, dropping the remaining bytes, yet gives true: only a
    // broken stream gives false.
    if (!take(n, sink)) return stage_ != Stage::Failed;
  }
  return true;
}

}  // namespace vindle::modules::tray::sni
