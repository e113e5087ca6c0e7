#pragma once

// The thread that serves D-Bus: it runs a private GLib main context, on which the watcher's
// method calls, the signal subscriptions and the replies to our own calls are dispatched. The
// main thread never runs that context; it hands work to the thread with `post` or `run`.
//
// It blocks in poll() while nothing arrives: no timer of its own ever wakes it.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "modules/tray/sni/gio.hpp"
#include "util/error.hpp"

namespace vindle::modules::tray::sni {

// The one way another thread waits for the D-Bus thread: a single answer, filled on the D-Bus
// thread (by posted work or by a reply callback), waited for at most a time-out.
//
//   DbusAnswer<GDBusConnectionPtr> answer;
//   thread.post([answer] { start_async(..., on_done, GBox<DbusAnswer<...>>::give(answer)); });
//   // in on_done: answer.set(value) or answer.fail(error)
//   std::optional<GDBusConnectionPtr> connection = answer.wait(timeout);  // nullopt: too late
//
// Copies share one answer. Once the waiter has given up, a late answer is dropped where it is
// given, on the D-Bus thread.
template <class T>
class DbusAnswer {
 public:
  DbusAnswer() : state_(std::make_shared<State>()) {}

  // D-Bus thread. Called by work that uses the waiter's own objects before touching them: false
  // when the waiter has given up (the work must then do nothing); true makes the waiter wait for
  // the answer even past its time-out, as the work may be using what the waiter holds.
  bool begin() const {
    std::lock_guard lock(state_->mutex);
    if (state_->abandoned) return false;
    state_->begun = true;
    return true;
  }

  // D-Bus thread: the answer; false when nobody waits for it any more (`value` is dropped).
  bool set(T value) const {
    return finish([&](State& s) { s.value.emplace(std::move(value)); });
  }
  // D-Bus thread: the failure, rethrown by `wait`.
  bool fail(std::exception_ptr error) const {
    return finish([&](State& s) { s.error = std::move(error); });
  }

  // The waiting thread: the answer, or nothing once `timeout` has passed without one. Throws
  // what `fail` was given.
  std::optional<T> wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    const auto answered = [this] { return state_->done; };
    if (!state_->finished.wait_for(lock, timeout, answered)) {
      if (!state_->begun) {
        state_->abandoned = true;
        return std::nullopt;
      }
      state_->finished.wait(lock, answered);
    }
    if (state_->error) std::rethrow_exception(state_->error);
    return std::move(state_->value);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable finished;
    bool begun = false;
    bool abandoned = false;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
  };

  template <class Fill>
  bool finish(Fill fill) const {
    std::lock_guard lock(state_->mutex);
    if (state_->abandoned || state_->done) return false;
    fill(*state_);
    state_->done = true;
    state_->finished.notify_all();
    return true;
  }

  std::shared_ptr<State> state_;
};

class DbusThread {
 public:
  // How long `run` waits for the thread to take up its work: the thread is only ever busy for a
  // short while (its own calls to the bus time out sooner).
  static constexpr std::chrono::milliseconds kRunTimeout{5000};

  DbusThread();
  // Stops and joins the thread.
  ~DbusThread();
  DbusThread(const DbusThread&) = delete;
  DbusThread& operator=(const DbusThread&) = delete;

  // The context the thread runs; thread-default on it while `post` and `run` bodies execute.
  GMainContext* context() const { return context_.get(); }

  // Runs `work` on the thread soon, after what was posted before it.
  void post(std::function<void()> work);

  // Runs `work` on the thread and waits for it; its result or exception comes back here. Throws
  // Error when the thread has stopped or has not taken up the work within kRunTimeout (the work
  // then never runs). Never call it from the thread itself. `work` must not wait on the network
  // without a time-out.
  template <class F>
  auto run(F work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    using Result = std::conditional_t<std::is_void_v<R>, bool, R>;
    if (!running()) throw Error("The D-Bus thread has stopped");
    DbusAnswer<Result> answer;
    post([answer, work = std::move(work)]() mutable {
      if (!answer.begin()) return;
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          answer.set(true);
        } else {
          answer.set(work());
        }
      } catch (...) {
        answer.fail(std::current_exception());
      }
    });
    auto result = answer.wait(kRunTimeout);
    if (!result) throw Error("The D-Bus thread did not answer in time");
    if constexpr (!std::is_void_v<R>) return std::move(*result);
  }

  bool running() const { return thread_.joinable(); }

  // Ends the loop once what was posted before has run, then joins the thread. Sources still
  // attached are dispatched once more on the way out, so pending replies release their data.
  void stop();

 private:
  GMainContextPtr context_;
  GMainLoopPtr loop_;
  std::jthread thread_;
};

}  // namespace vindle::modules::tray::sni
