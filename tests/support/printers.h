#pragma once

#include <ostream>

#include "job/failure.h"

// How GoogleTest shows the engine's values in a failed assertion: by name, not as bytes.
namespace kestrova {

void PrintTo(Failure::Kind kind, std::ostream* out);

}  // namespace kestrova
