#include "modules/tray/icons/decoder.hpp"

#include <malloc.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <time.h>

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
#include "util/log_limiter.hpp"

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
  std::condition_variable wake;  // a request came, or the owner stops
  DecodeQueue queue;
  std::vector<DecodedIcon> done;
  // The worker taking requests; one left behind has an older generation.
  std::uint64_t generation = 0;
  // The current worker's decode: since when, for which item, and the icon name and file it
  // works on.
  bool running = false;
  std::chrono::steady_clock::time_point started;
  std::string running_key;
  std::string running_name;
  std::string running_path;
  // Workers left behind, and the names and files they are still working on.
  std::size_t abandoned = 0;
  std::vector<std::string> stuck;
  bool stop = false;
  bool ended = false;
  std::condition_variable finished;  // the current worker ended
  RememberedFiles files;
  // The owner's lines about decodes past their bound.
  log::Limiter stuck_log;
  log::Limiter full_log;
};

namespace {

using Clock = std::chrono::steady_clock;

// The CPU time this thread has used.
Clock::duration thread_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(now.tv_sec) +
                                                     std::chrono::nanoseconds(now.tv_nsec));
}

bool is_stuck(const std::vector<std::string>& stuck, const std::string& text) {
  return std::find(stuck.begin(), stuck.end(), text) != stuck.end();
}

// One worker's decode of an icon name: the search, the file, and what the other workers and
// later requests learn of it.
class NamedDecode {
 public:
  NamedDecode(IconDecoder::Shared& shared, std::uint64_t generation)
      : shared_(shared), generation_(generation) {}

  PreparedIcon run(const std::string& name, std::uint32_t size) {
    {
      std::lock_guard lock(shared_.mutex);
      // Named by a decode left behind that has not ended: it would hold this worker up too.
      if (is_stuck(shared_.stuck, name)) return PreparedIcon::placeholder(name);
    }
    const auto path = find_icon_file(name, size, shared_.paths);
    if (!path) return missing_icon(name);
    const auto identity = identify(*path, size);
    {
      std::lock_guard lock(shared_.mutex);
      if (is_stuck(shared_.stuck, path->string())) return PreparedIcon::placeholder(name);
      path_ = path->string();
      if (shared_.generation == generation_) shared_.running_path = path_;
      if (identity) {
        if (const Outcome* known = shared_.files.find(*identity)) {
          return known->failed ? PreparedIcon::placeholder(name) : known->icon.share();
        }
      }
    }
    spdlog::debug("Loading icon '{}' from {}", escaped(name), escaped(path->string()));
    PreparedIcon icon = prepare_icon_file(name, *path, size);
    std::lock_guard lock(shared_.mutex);
    // Left behind: the file counts as failed until it changes, so no decode waits on it again.
    const bool left = shared_.generation != generation_;
    if (identity) shared_.files.keep(*identity, Outcome{icon.share(), left || !icon.has_image()});
    return icon;
  }

  // The file it decodes, once found.
  const std::string& path() const { return path_; }

 private:
  IconDecoder::Shared& shared_;
  const std::uint64_t generation_;
  std::string path_;
};

PreparedIcon prepare(const IconRequest& request, NamedDecode& named) {
  if (const auto* name = std::get_if<IconData::Name>(&request.source->value)) {
    return named.run(name->name, request.size);
  }
  if (const auto* argb = std::get_if<IconData::Pixmap>(&request.source->value)) {
    return prepare_pixmap_icon(PixmapView{argb->width, argb->height, argb->bytes}, request.size);
  }
  return {};
}

// The icon name of a request; empty for a pixmap.
std::string name_of(const IconRequest& request) {
  const auto* name = std::get_if<IconData::Name>(&request.source->value);
  return name != nullptr ? name->name : std::string();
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

void IconDecoder::start_worker() {
  const std::uint64_t generation = shared_->generation;
  worker_ = std::thread([shared = shared_, generation] { work(shared, generation); });
}

void IconDecoder::submit(IconRequest request) {
  if (!worker_.joinable()) start_worker();
  std::lock_guard lock(shared_->mutex);
  shared_->queue.put(std::move(request));
  shared_->wake.notify_all();
}

void IconDecoder::cancel(std::string_view key) {
  std::lock_guard lock(shared_->mutex);
  shared_->queue.cancel(key);
}

std::vector<DecodedIcon> IconDecoder::take() {
  leave_stuck_decode();
  std::vector<DecodedIcon> done;
  std::lock_guard lock(shared_->mutex);
  done.swap(shared_->done);
  return done;
}

void IconDecoder::leave_stuck_decode() {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->running || Clock::now() - shared_->started < kDecodeBound) return;
    if (shared_->abandoned >= kAbandonedDecodes) {
      log::limited(shared_->full_log, spdlog::level::warn,
                   "Icon decodes keep running past {} s: the next ones wait for them",
                   std::chrono::seconds(kDecodeBound).count());
      return;
    }
    ++shared_->abandoned;
    ++shared_->generation;
    shared_->running = false;
    // Its item has had the worker for the whole bound already: its next requests wait.
    shared_->queue.spent(shared_->running_key, kDecodeBound, Clock::now());
    for (std::string* text : {&shared_->running_name, &shared_->running_path}) {
      if (!text->empty()) shared_->stuck.push_back(std::move(*text));
      text->clear();
    }
    log::limited(shared_->stuck_log, spdlog::level::warn,
                 "Icon decoding runs past {} s: left to end alone, the others go on",
                 std::chrono::seconds(kDecodeBound).count());
  }
  worker_.detach();
  start_worker();
}

bool IconDecoder::busy() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running || !shared_->queue.empty();
}

std::size_t IconDecoder::left_behind() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->abandoned;
}

void IconDecoder::work(const std::shared_ptr<Shared>& shared, std::uint64_t generation) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (shared->stop || shared->generation != generation) break;
    std::optional<Clock::time_point> retry;
    auto request = shared->queue.take(Clock::now(), &retry);
    if (!request) {
      if (retry) {
        shared->wake.wait_until(lock, *retry);
      } else {
        shared->wake.wait(lock);
      }
      continue;
    }
    shared->running = true;
    shared->started = Clock::now();
    shared->running_key = request->key;
    shared->running_name = name_of(*request);
    shared->running_path.clear();
    lock.unlock();
    const Clock::duration before = thread_time();
    NamedDecode named(*shared, generation);
    PreparedIcon icon = prepare(*request, named);
    const Clock::duration cost = thread_time() - before;
    lock.lock();
    shared->queue.spent(request->key, cost, Clock::now());
    if (shared->generation != generation) {
      // Left behind: what it made is dropped, and what it held up may be decoded again.
      --shared->abandoned;
      for (const std::string& text : {name_of(*request), named.path()}) {
        if (const auto it = std::find(shared->stuck.begin(), shared->stuck.end(), text);
            !text.empty() && it != shared->stuck.end()) {
          shared->stuck.erase(it);
        }
      }
      break;
    }
    shared->running = false;
    if (!shared->stop) shared->done.push_back({request->key, request->ticket, std::move(icon)});
    lock.unlock();
    // A large file or image leaves freed memory in this thread's arena: give it back now.
    ::malloc_trim(0);
    lock.lock();
  }
  if (shared->generation == generation) {
    shared->ended = true;
    shared->finished.notify_all();
  }
}

}  // namespace vindle::modules::tray::icons
