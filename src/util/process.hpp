#pragma once

namespace vindle {

// Called first thing in main: a write to a peer that went away must fail with EPIPE, not kill
// the bar. Children get the default disposition back when they are spawned.
void ignore_sigpipe();

// Flushes the log and standard streams, then ends the process at once: threads that libraries
// started (GLib's, fontconfig's) must not race static destructors. A build with LeakSanitizer
// checks for leaks first, since _Exit skips the check it makes at exit.
[[noreturn]] void exit_now(int status);

}  // namespace vindle
