#pragma once

// What the sanitizers of a sanitized build (scripts/test --sanitize, --tsan) cannot learn by
// themselves. In an ordinary build these functions do nothing.

namespace vindle::sanitizers {

// A hand-off through a queue whose lock ThreadSanitizer cannot see (GLib's main context locks
// with futexes of its own, in a library that is not instrumented): the sending thread calls
// `handoff_release(box)` after its last write to `box` and before the queue takes it, the
// receiving thread `handoff_acquire(box)` before its first read.
void handoff_release(const void* box);
void handoff_acquire(const void* box);

// Runs LeakSanitizer's check now; when something leaked, the report goes to standard error and
// the process ends with the sanitizer's failing status. For a process that ends with _Exit,
// which skips the check made at exit.
void check_leaks();

}  // namespace vindle::sanitizers
