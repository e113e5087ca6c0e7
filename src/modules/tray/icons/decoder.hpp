#pragma once

// The icons that cost time to prepare, prepared on a thread of their own: an icon name's theme
// search and file (librsvg may take seconds over a hostile document and cannot be interrupted)
// and pixmaps larger than the slot (converted and scaled). The main thread hands requests over
// and takes the finished icons, never waiting for either.
//
//   IconDecoder decoder(paths);
//   decoder.submit({key, ticket, source, size, first});  // replaces `key`'s request not started
//   ... on every tick:
//   for (DecodedIcon& done : decoder.take()) ...   // the icons finished since the last take
//
// One worker prepares one request at a time; what decoding holds in memory is one request's
// worth (given back to the system after each). At most one request per item waits, and the
// worker takes them fairly between the items (decode_queue.hpp): an item that shows no icon yet
// first, then the item served least recently; an item over its share of the worker's time keeps
// the icon it shows meanwhile. A decode still running kDecodeBound after it started is left to end
// alone (at most kAbandonedDecodes at a time) and a new worker goes on with the others; what it
// makes is dropped, and its file counts as failed until it changes.
//
// Files are remembered by what they are (the path, device, inode, size and time of change) with
// the slot size: a file named again, by this item or another, costs nothing, and one that failed
// is neither decoded nor warned about again until it changes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "modules/tray/icons/decode_queue.hpp"
#include "modules/tray/icons/drawing.hpp"
#include "modules/tray/icons/icon_data.hpp"
#include "modules/tray/icons/search.hpp"

namespace vindle::test {
struct IconsProbe;
}

namespace vindle::modules::tray::icons {

// How long one decode may hold up the others.
inline constexpr auto kDecodeBound = std::chrono::seconds(3);
// How many decodes past their bound may be running at once; beyond that, the next one holds up
// the others until it ends.
inline constexpr std::size_t kAbandonedDecodes = 4;

struct DecodedIcon {
  std::string key;
  std::uint64_t ticket = 0;
  PreparedIcon icon;
};

class IconDecoder {
 public:
  // Names are looked up under `paths`. The worker starts with the first request.
  explicit IconDecoder(IconSearchPaths paths);
  // Stops the workers. One still decoding is not waited for: it ends alone once its decode
  // returns, and drops what it made.
  ~IconDecoder();
  IconDecoder(const IconDecoder&) = delete;
  IconDecoder& operator=(const IconDecoder&) = delete;

  void submit(IconRequest request);
  // Forgets the request of `key` that has not started yet.
  void cancel(std::string_view key);
  // The icons finished since the last call, in the order they were. A decode past its bound is
  // left behind here.
  std::vector<DecodedIcon> take();

  // What the owner and the workers share (decoder.cpp).
  struct Shared;

 private:
  friend struct test::IconsProbe;

  // A worker's loop, until the owner stops it or leaves it behind.
  static void work(const std::shared_ptr<Shared>& shared, std::uint64_t generation);
  // Leaves a decode past its bound behind and starts a new worker.
  void leave_stuck_decode();
  void start_worker();
  // Whether a request waits or is being prepared.
  bool busy() const;
  // How many decodes left behind still run.
  std::size_t left_behind() const;

  std::shared_ptr<Shared> shared_;
  std::thread worker_;
};

}  // namespace vindle::modules::tray::icons
