#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// Standard Base64 (RFC 4648 section 4) with padding: "ab" gives "YWI=".
[[nodiscard]] std::string Base64(std::string_view in);

}  // namespace kestrova
