#pragma once

// What the daemon and its guard program (guard/main.cpp) say to each other. Every child we start
// runs under a guard of ours:
//
//   vindle-guard PARENT PROGRAM [ARGUMENT...]
//
// started by the process PARENT with the writing end of a pipe on descriptor 3, as the leader of
// a process group of its own. The guard forks PROGRAM into that group and waits. When PARENT
// dies, however it dies (SIGKILL and crashes included), the guard ends its whole group: SIGTERM,
// then SIGKILL after the grace. Otherwise it ends nothing: once PROGRAM has exited it writes one
// Report, and it stays for as long as PROGRAM left members of the group running, to end them too
// should PARENT die. A process that leaves the group (setsid) is beyond its reach.

#include <cstdint>

namespace vindle::guard {

// The program's file name; it is installed beside `vindle`.
inline constexpr char kProgram[] = "vindle-guard";
// The descriptor the guard writes its report to.
inline constexpr int kReportFd = 3;

enum class ReportKind : std::int32_t {
  // PROGRAM has exited: `value` is its wait status, unchanged.
  Ended = 1,
  // PROGRAM could not be started: `value` is the errno of the failure. The guard ends at once.
  StartFailed = 2,
};

// Written in one piece (a pipe never splits a write this small), at most once.
struct Report {
  ReportKind kind;
  std::int32_t value;
  // Ended: 1 when members of the group still run and the guard stays with them, else 0 (the
  // guard ends right after the report).
  std::int32_t stays;
};

}  // namespace vindle::guard
