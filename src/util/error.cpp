#include "util/error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace vindle {

Error::Error(std::string context, const Error& cause) {
  chain_.reserve(cause.chain_.size() + 1);
  chain_.push_back(std::move(context));
  chain_.insert(chain_.end(), cause.chain_.begin(), cause.chain_.end());
}

std::string Error::full() const {
  std::string out;
  for (const auto& part : chain_) {
    if (!out.empty()) out += ": ";
    out += part;
  }
  return out;
}

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

Error os_error(std::string context, int err) {
  return Error(std::move(context), Error(os_error_text(err)));
}

}  // namespace vindle
