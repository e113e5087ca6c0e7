/*
 * Forwards hand-offs and the leak check to the sanitizer runtimes, or compiles them to empty
 * functions. The macros set at the top pick the runtime header and the function bodies together,
 * so callers need no conditionals of their own.
 */
#include "util/sanitizers.hpp"

// g++ announces a sanitizer with a macro, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define VINDLE_LEAK_CHECKS 1
#endif
#if defined(__SANITIZE_THREAD__)
#define VINDLE_THREAD_CHECKS 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VINDLE_LEAK_CHECKS 1
#endif
#if __has_feature(thread_sanitizer)
#define VINDLE_THREAD_CHECKS 1
#endif
#endif

#ifdef VINDLE_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif
#ifdef VINDLE_THREAD_CHECKS
#include <sanitizer/tsan_interface.h>
#endif

namespace vindle::sanitizers {

#ifdef VINDLE_THREAD_CHECKS
// Release and acquire are paired by address, so both sides must pass the same pointer.
void handoff_release(const void* box) { __tsan_release(const_cast<void*>(box)); }
void handoff_acquire(const void* box) { __tsan_acquire(const_cast<void*>(box)); }
#else
void handoff_release(const void*) {}
void handoff_acquire(const void*) {}
#endif

#ifdef VINDLE_LEAK_CHECKS
void check_leaks() { __lsan_do_leak_check(); }
#else
void check_leaks() {}
#endif

}  // namespace vindle::sanitizers
