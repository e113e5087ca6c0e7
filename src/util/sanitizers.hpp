#pragma once

// What the sanitizers of a sanitized build (scripts/test --sanitize) cannot learn by themselves.
// In an ordinary build these functions do nothing.

namespace vindle::sanitizers {

// Runs LeakSanitizer's check now; when something leaked, the report goes to standard error and
// the process ends with the sanitizer's failing status. For a process that ends with _Exit,
// which skips the check made at exit.
void check_leaks();

}  // namespace vindle::sanitizers
