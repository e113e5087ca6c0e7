#include "modules/tray/sni/dbus_thread.hpp"

#include "util/glib_box.hpp"
#include "util/sanitizers.hpp"

namespace vindle::modules::tray::sni {
namespace {

// Attaches `work` as an idle source: it runs on whichever thread runs `context`, never inline.
void attach(GMainContext* context, std::function<void()> work) {
  using Work = GBox<std::function<void()>>;
  gpointer heap = Work::give(std::move(work));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        sanitizers::handoff_acquire(data);
        Work::get(data)();
        return G_SOURCE_REMOVE;
      },
      heap, Work::destroy);
  // The context's queue is locked in a way ThreadSanitizer cannot see: announce the hand-off.
  sanitizers::handoff_release(heap);
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace

DbusThread::DbusThread()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_.get(), FALSE)) {
  thread_ = std::jthread([context = context_.get(), loop = loop_.get()] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    // Replies and destroy notifications queued while stopping still free what they carry.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  });
}

DbusThread::~DbusThread() { stop(); }

void DbusThread::post(std::function<void()> work) { attach(context_.get(), std::move(work)); }

void DbusThread::stop() {
  if (!thread_.joinable()) return;
  post([loop = loop_.get()] { g_main_loop_quit(loop); });
  thread_.join();
}

}  // namespace vindle::modules::tray::sni
