#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vindle {

// An error with a chain of context messages, outermost first. Only the outermost message is
// shown in log lines (`what()`); the rest explains where it came from and is kept for tests and
// debugging.
class Error : public std::exception {
 public:
  explicit Error(std::string message) : chain_{std::move(message)} {}
  // Wraps `cause` in one more context message.
  Error(std::string context, const Error& cause);

  const char* what() const noexcept override { return chain_.front().c_str(); }
  const std::string& message() const { return chain_.front(); }
  const std::vector<std::string>& chain() const { return chain_; }
  // The whole chain joined with ": ", for debugging.
  std::string full() const;

 private:
  std::vector<std::string> chain_;
};

// "No such file or directory (os error 2)": the form every OS error takes in messages.
std::string os_error_text(int err);

// An Error whose cause is the OS error `err` (errno).
Error os_error(std::string context, int err);

// Runs `body`; an exception escaping it is rethrown as an Error with `context` added on top.
template <class F>
auto with_context(std::string_view context, F&& body) -> std::invoke_result_t<F> {
  try {
    return std::forward<F>(body)();
  } catch (const Error& e) {
    throw Error(std::string(context), e);
  } catch (const std::exception& e) {
    throw Error(std::string(context), Error(e.what()));
  }
}

}  // namespace vindle
