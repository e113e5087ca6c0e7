#pragma once

// An unbounded first-in first-out channel between threads: any number of sending ends, one
// receiving end. The receiving end never blocks; it exposes an eventfd that a poll loop can wait
// on, readable exactly while a value is queued or every sending end is gone. The sending ends
// expose one that becomes readable once the receiving end is closed.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/error.hpp"
#include "util/event_fd.hpp"

namespace vindle {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_closed = false;
  bool signalled = false;  // whether `event` is readable
  EventFd event;
  EventFd closed;  // notified once the receiver is closed, never drained

  // Keeps `event` readable exactly while the receiver has something to see. Called with the
  // mutex held after every change.
  void update_signal() {
    const bool wanted = !queue.empty() || senders == 0;
    if (wanted == signalled) return;
    if (wanted) {
      event.notify();
    } else {
      event.drain();
    }
    signalled = wanted;
  }
};

}  // namespace detail

// Makes a channel. Throws Error when no eventfd can be had (descriptors exhausted).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = with_context("Failed to create channel",
                            [] { return std::make_shared<detail::ChannelState<T>>(); });
  return {Sender<T>(state), Receiver<T>(state)};
}

// A sending end. Copying it makes another sending end; the channel is disconnected once the
// last one is destroyed.
template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->senders;
    state_->update_signal();
  }

  // Queues `value`. Returns false, dropping the value, when the receiving end is closed.
  bool send(T value) const {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_closed) return false;
    state_->queue.push_back(std::move(value));
    state_->update_signal();
    return true;
  }

  // True once the receiving end is closed: every later send fails.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->receiver_closed;
  }

  // Readable once the receiving end is closed, for a poll loop; never read it.
  int closed_fd() const { return state_->closed.fd(); }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end. Move-only; destroying it closes the channel.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    close();
    if (state_) {
      std::lock_guard lock(state_->mutex);
      state_->queue.clear();
    }
  }

  // Takes the oldest queued value without waiting; nothing when the queue is empty.
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    state_->update_signal();
    return value;
  }

  // True when every sending end is gone and nothing is left to take.
  bool is_disconnected() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->queue.empty();
  }

  // Refuses every further send. Values already queued can still be taken.
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_closed) state_->closed.notify();
    state_->receiver_closed = true;
  }

  // Readable while a value is queued or the channel is disconnected; never read it directly.
  int fd() const { return state_->event.fd(); }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::ChannelState<T>> state_;
};

}  // namespace vindle
