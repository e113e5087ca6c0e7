#pragma once

// The icons that cost time to prepare, prepared on a thread of their own: an icon name's theme
// search and file (librsvg may take seconds over a hostile document and cannot be interrupted)
// and pixmaps larger than the slot (converted and scaled). The main thread hands requests over
// and takes the finished icons, never waiting for either.
//
//   IconDecoder decoder(paths);
//   decoder.submit({key, ticket, source, size});  // replaces `key`'s request not yet started
//   ... on a later tick:
//   for (DecodedIcon& done : decoder.take()) ...   // the icons finished since the last take
//
// One worker prepares one request at a time, so a slow document only keeps the other requests
// waiting, and what decoding holds in memory is one request's worth (given back to the system
// after each). At most one request per item waits. Files are remembered by what they are (the
// path, device, inode, size and time of change) with the slot size: a file named again, by this
// item or another, costs nothing, and one that failed is neither decoded nor warned about again
// until it changes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "modules/tray/icons/drawing.hpp"
#include "modules/tray/icons/icon_data.hpp"
#include "modules/tray/icons/search.hpp"

namespace vindle::test {
struct IconsProbe;
}

namespace vindle::modules::tray::icons {

// What to prepare for one item.
struct IconRequest {
  std::string key;           // the item's, handed back with its icon
  std::uint64_t ticket = 0;  // likewise: tells the answer to this request from older ones
  std::shared_ptr<const IconData> source;  // a Name or a Pixmap
  std::uint32_t size = 0;                  // the slot's
};

struct DecodedIcon {
  std::string key;
  std::uint64_t ticket = 0;
  PreparedIcon icon;
};

class IconDecoder {
 public:
  // Names are looked up under `paths`. The worker starts with the first request.
  explicit IconDecoder(IconSearchPaths paths);
  // Stops the worker. One still decoding is not waited for: it ends alone once its decode
  // returns, and drops what it made.
  ~IconDecoder();
  IconDecoder(const IconDecoder&) = delete;
  IconDecoder& operator=(const IconDecoder&) = delete;

  void submit(IconRequest request);
  // Forgets the request of `key` that has not started yet.
  void cancel(std::string_view key);
  // The icons finished since the last call, in the order they were.
  std::vector<DecodedIcon> take();

 private:
  friend struct test::IconsProbe;
  struct Shared;

  // The worker's loop, until the owner stops it.
  static void work(const std::shared_ptr<Shared>& shared);
  // Whether a request waits or is being prepared.
  bool busy() const;

  std::shared_ptr<Shared> shared_;
  std::thread worker_;
};

}  // namespace vindle::modules::tray::icons
