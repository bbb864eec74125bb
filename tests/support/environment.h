#pragma once

#include <optional>
#include <string>

namespace kestrova::testing {

// This process's environment variable, its value in UTF-8; nullopt when it is not set.
[[nodiscard]] std::optional<std::string> GetEnvironment(const std::string& name);

// Sets the variable to a UTF-8 value, or removes it when there is none. Windows keeps no
// empty variable: an empty value removes it there.
void SetEnvironment(const std::string& name, const std::optional<std::string>& value);

// Sets an environment variable for one scope, then puts back what was there.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace kestrova::testing
