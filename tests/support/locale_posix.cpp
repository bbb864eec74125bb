#include "tests/support/locale.h"

#include <sys/wait.h>

#include <cstdlib>

#include "tests/support/fixtures.h"

namespace kestrova::testing {

namespace {

// localedef of the locale source `source` (a name or a file) into `folder`/`name`.
bool Localedef(const std::string& source, const std::filesystem::path& folder,
               const std::string& name) {
    const std::string command = "localedef -c -f UTF-8 -i '" + source + "' '" +
                                (folder / name).string() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // Exit status 1: written, with warnings about the categories left out.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

}  // namespace

bool BuildNumericLocale(const std::filesystem::path& folder, const std::string& separator) {
    WriteFile(folder / "source", "LC_NUMERIC\ndecimal_point \"" + separator +
                                     "\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n");
    return Localedef((folder / "source").string(), folder, "sep.utf8");
}

bool BuildLocale(const std::filesystem::path& folder, const std::string& language) {
    return Localedef(language, folder, language + ".UTF-8");
}

}  // namespace kestrova::testing
