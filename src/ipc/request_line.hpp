#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace vindle::ipc {

// The outcome of reading one request line from a connection.
struct RequestLine {
  enum class Outcome {
    Line,    // `text` holds the bytes up to and including the first newline, or up to the end
    Closed,  // the peer ended the stream before sending a byte
    Failed,  // `text` describes the failure: read error, time-out or over-long line
  };
  Outcome outcome;
  std::string text;
};

// Reads one line from the stream socket `fd`. The whole line must arrive within `timeout` (a
// client trickling bytes cannot hold the connection longer) and hold at most `max_length` bytes
// before its newline. Bytes after the newline may be read and are dropped.
RequestLine read_request_line(int fd, std::chrono::milliseconds timeout, std::size_t max_length);

}  // namespace vindle::ipc
