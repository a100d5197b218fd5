#pragma once
// Sets (or, with nullopt, removes) an environment variable for one scope and
// restores what was there before when the scope ends. after (if given) runs
// after every change, e.g. tzset for "TZ".

#include <cstdlib>
#include <optional>
#include <string>

namespace dravik::testing {

class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value, void (*after)() = nullptr)
      : name_(std::move(name)), after_(after) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    Set(value);
  }
  ~EnvGuard() { Set(old_); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  // Changes the variable again within the scope.
  void Set(const std::optional<std::string>& value) {
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
    if (after_ != nullptr) after_();
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
  void (*after_)();
};

}  // namespace dravik::testing
