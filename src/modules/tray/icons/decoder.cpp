#include "modules/tray/icons/decoder.hpp"

#include <malloc.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "util/debug_text.hpp"
#include "util/file_identity.hpp"

namespace vindle::modules::tray::icons {
namespace {

// How long the owner waits for the worker to end before leaving it to end alone.
constexpr auto kStopWait = std::chrono::milliseconds(100);
// How many files are remembered.
constexpr std::size_t kRememberedFiles = 16;

// A file as it was decoded for a slot size: another file at the same path, or the same file
// changed since (its size or time of change), is another one.
struct DecodedFile {
  std::string path;
  std::uint32_t size = 0;
  FileIdentity file;
  off_t bytes = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const DecodedFile&) const = default;
};

std::optional<DecodedFile> identify(const std::filesystem::path& path, std::uint32_t size) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return DecodedFile{path.string(), size, FileIdentity{info.st_dev, info.st_ino}, info.st_size,
                     info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
}

// What decoding a file gave: its icon, or a failure (shown as the placeholder of the name that
// named it).
struct Outcome {
  PreparedIcon icon;
  bool failed = false;
};

// The last files decoded, the most recent first.
class RememberedFiles {
 public:
  const Outcome* find(const DecodedFile& file) {
    const auto it = std::find_if(files_.begin(), files_.end(),
                                 [&](const auto& entry) { return entry.first == file; });
    if (it == files_.end()) return nullptr;
    files_.splice(files_.begin(), files_, it);
    return &files_.front().second;
  }
  void keep(DecodedFile file, Outcome outcome) {
    files_.emplace_front(std::move(file), std::move(outcome));
    if (files_.size() > kRememberedFiles) files_.pop_back();
  }

 private:
  std::list<std::pair<DecodedFile, Outcome>> files_;
};

}  // namespace

struct IconDecoder::Shared {
  explicit Shared(IconSearchPaths search) : paths(std::move(search)) {}

  const IconSearchPaths paths;
  std::mutex mutex;
  std::condition_variable wake;      // a request came, or the owner stops
  std::vector<IconRequest> pending;  // in the order they came, one per key
  std::vector<DecodedIcon> done;
  bool running = false;  // a request is being prepared
  bool stop = false;
  bool ended = false;
  std::condition_variable finished;  // the worker ended
  RememberedFiles files;             // the worker's alone
};

namespace {

PreparedIcon prepare_named(const std::string& name, std::uint32_t size,
                           const IconSearchPaths& paths, RememberedFiles& files) {
  const auto path = find_icon_file(name, size, paths);
  if (!path) return missing_icon(name);
  const auto identity = identify(*path, size);
  if (identity) {
    if (const Outcome* known = files.find(*identity)) {
      return known->failed ? PreparedIcon::placeholder(name) : known->icon.share();
    }
  }
  spdlog::debug("Loading icon '{}' from {}", capped(name), capped(path->string()));
  PreparedIcon icon = prepare_icon_file(name, *path, size);
  if (identity) files.keep(*identity, Outcome{icon.share(), !icon.has_image()});
  return icon;
}

PreparedIcon prepare(const IconRequest& request, const IconSearchPaths& paths,
                     RememberedFiles& files) {
  if (const auto* name = std::get_if<IconData::Name>(&request.source->value)) {
    return prepare_named(name->name, request.size, paths, files);
  }
  if (const auto* argb = std::get_if<IconData::Pixmap>(&request.source->value)) {
    return prepare_pixmap_icon(PixmapView{argb->width, argb->height, argb->bytes}, request.size);
  }
  return {};
}

}  // namespace

IconDecoder::IconDecoder(IconSearchPaths paths)
    : shared_(std::make_shared<Shared>(std::move(paths))) {}

IconDecoder::~IconDecoder() {
  if (!worker_.joinable()) return;
  std::unique_lock lock(shared_->mutex);
  shared_->stop = true;
  shared_->wake.notify_all();
  const bool ended = shared_->finished.wait_for(lock, kStopWait, [&] { return shared_->ended; });
  lock.unlock();
  // A decode cannot be interrupted: the worker holds its own share of what it uses.
  if (ended) {
    worker_.join();
  } else {
    worker_.detach();
  }
}

void IconDecoder::submit(IconRequest request) {
  if (!worker_.joinable()) {
    worker_ = std::thread([shared = shared_] { work(shared); });
  }
  std::lock_guard lock(shared_->mutex);
  auto& pending = shared_->pending;
  const auto it = std::find_if(pending.begin(), pending.end(),
                               [&](const IconRequest& r) { return r.key == request.key; });
  if (it != pending.end()) {
    *it = std::move(request);
  } else {
    pending.push_back(std::move(request));
  }
  shared_->wake.notify_one();
}

void IconDecoder::cancel(std::string_view key) {
  std::lock_guard lock(shared_->mutex);
  std::erase_if(shared_->pending, [&](const IconRequest& r) { return r.key == key; });
}

std::vector<DecodedIcon> IconDecoder::take() {
  std::vector<DecodedIcon> done;
  std::lock_guard lock(shared_->mutex);
  done.swap(shared_->done);
  return done;
}

bool IconDecoder::busy() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running || !shared_->pending.empty();
}

void IconDecoder::work(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->wake.wait(lock, [&] { return shared->stop || !shared->pending.empty(); });
    if (shared->stop) break;
    const IconRequest request = std::move(shared->pending.front());
    shared->pending.erase(shared->pending.begin());
    shared->running = true;
    lock.unlock();
    PreparedIcon icon = prepare(request, shared->paths, shared->files);
    lock.lock();
    shared->running = false;
    if (!shared->stop) shared->done.push_back({request.key, request.ticket, std::move(icon)});
    lock.unlock();
    // A large file or image leaves freed memory in this thread's arena: give it back now.
    ::malloc_trim(0);
    lock.lock();
  }
  shared->ended = true;
  shared->finished.notify_all();
}

}  // namespace vindle::modules::tray::icons
