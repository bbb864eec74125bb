/*
 * Swaps a variable's value for one scope; nested scopes on one name must end in reverse order.
 */
#include "tests/support/environment.h"

#include <utility>

namespace kestrova::testing {

// old_ is read through name_, so name_ must stay declared first.
ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(GetEnvironment(name_)) {
    SetEnvironment(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() { SetEnvironment(name_, old_); }

}  // namespace kestrova::testing
