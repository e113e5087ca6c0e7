#pragma once

// The thread that serves D-Bus: it runs a private GLib main context, on which the watcher's
// method calls, the signal subscriptions and the replies to our own calls are dispatched. The
// main thread never runs that context; it hands work to the thread with `post` or `run`.
//
// It blocks in poll() while nothing arrives: no timer of its own ever wakes it.

#include <functional>
#include <future>
#include <thread>
#include <type_traits>

#include "modules/tray/sni/gio.hpp"

namespace vindle::modules::tray::sni {

class DbusThread {
 public:
  DbusThread();
  // Stops and joins the thread.
  ~DbusThread();
  DbusThread(const DbusThread&) = delete;
  DbusThread& operator=(const DbusThread&) = delete;

  // The context the thread runs; thread-default on it while `post` and `run` bodies execute.
  GMainContext* context() const { return context_.get(); }

  // Runs `work` on the thread soon, after what was posted before it.
  void post(std::function<void()> work);

  // Runs `work` on the thread and waits for it; its result or exception comes back here. Never
  // call it from the thread itself. `work` must not wait on the network without a time-out.
  template <class F>
  auto run(F work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (!running()) throw Error("The D-Bus thread has stopped");
    std::packaged_task<R()> task(std::move(work));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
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
