#pragma once

// A value handed between threads: the value and the mutex that guards it, shared through a
// std::shared_ptr by a module (main thread) and the thread that fills it. Whoever holds a
// handle keeps the slot alive, so a worker that outlives its module writes into a slot nobody
// reads any more, never into freed memory.
//
//   auto slot = std::make_shared<Slot<std::string>>();
//   worker: slot->set(text);       main thread: if (auto text = slot->take(); !text.empty()) ...

#include <mutex>
#include <utility>

namespace vindle {

template <class T>
class Slot {
 public:
  Slot() = default;
  explicit Slot(T value) : value_(std::move(value)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // Calls `f` with the value under the lock and returns what it returns. Keep `f` short: the
  // other side waits for it.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(std::as_const(value_));
  }

  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // A copy of the value.
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // The value, leaving a default one in its place.
  T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace vindle
