#pragma once

// What the threads of the test process are doing, read from /proc: for checking that an idle
// thread sleeps until something happens instead of waking on a timer.

#include <sys/types.h>

#include <set>

namespace vindle::test {

// The ids of the threads of this process.
std::set<pid_t> thread_ids();

// True when thread `tid` of this process sleeps in poll (or ppoll) with no time-out.
bool polls_without_timeout(pid_t tid);

}  // namespace vindle::test
