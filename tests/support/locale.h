#pragma once

#include <filesystem>
#include <string>

namespace kestrova::testing {

// The locale BuildNumericLocale makes, found with LOCPATH set to its folder.
inline constexpr const char* kBuiltLocale = "sep.UTF-8";

// Builds, with localedef, a UTF-8 locale whose decimal separator is `separator` (a <Uxxxx>
// name, "<U002C>" for a comma) into `folder`, as kBuiltLocale. False when localedef cannot
// run here (never on Windows, which has no localedef).
[[nodiscard]] bool BuildNumericLocale(const std::filesystem::path& folder,
                                      const std::string& separator);

// Builds, with localedef, the system's locale `language` ("zh_CN") in UTF-8 into `folder`, as
// "zh_CN.UTF-8", for a program started with LOCPATH set to the folder: the machine need not
// have it installed. False when localedef cannot run here (never on Windows).
[[nodiscard]] bool BuildLocale(const std::filesystem::path& folder, const std::string& language);

}  // namespace kestrova::testing
