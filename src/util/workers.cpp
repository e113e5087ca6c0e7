#include "util/workers.hpp"

#include <algorithm>
#include <utility>

namespace vindle {

Workers::~Workers() {
  if (stop_) stop_->request_stop();
  for (Thread& t : threads_) t.thread.join();
  // Only now: a thread whose child had just ended may have handed its group over meanwhile.
  groups_.end_all();
}

void Workers::start(Body body) {
  join_finished();
  if (!stop_) stop_.emplace();
  // Room first: a thread made and then not stored would end the process when destroyed.
  threads_.reserve(threads_.size() + 1);
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The members the thread uses live until it is joined, in the destructor at the latest.
  std::thread thread([body = std::move(body), scope = ChildScope{&*stop_, &groups_}, done] {
    try {
      body(scope);
    } catch (...) {
      // A failed body leaves no result; it must not end the daemon.
    }
    done->store(true);
  });
  threads_.push_back(Thread{std::move(thread), std::move(done)});
}

std::size_t Workers::running() const {
  return static_cast<std::size_t>(
      std::count_if(threads_.begin(), threads_.end(), [](const Thread& t) { return !*t.done; }));
}

void Workers::join_finished() {
  std::erase_if(threads_, [](Thread& t) {
    if (!*t.done) return false;
    t.thread.join();
    return true;
  });
}

}  // namespace vindle
