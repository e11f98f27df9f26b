// The outcome of an operation that can fail: success, or the reason it failed
// as a text for the operator or the log (Windows-1250 where it reaches the
// host).
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tkdrv {

class [[nodiscard]] Result {
 public:
  static Result Ok() { return Result(); }
  static Result Fail(std::string_view reason) { return Result(std::string(reason)); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return !failed_; }
  // Empty on success.
  const std::string& Error() const { return error_; }

 private:
  Result() = default;
  explicit Result(std::string error) : error_(std::move(error)), failed_(true) {}

  std::string error_;
  bool failed_ = false;
};

}  // namespace tkdrv
