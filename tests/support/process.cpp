// What the process runners of both systems share: reading their output as lines.
#include "tests/support/process.h"

namespace kestrova::testing {

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::size_t> EndOfLines(std::string_view text, std::size_t lines) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < lines; ++i) {
        const std::size_t newline = text.find('\n', end);
        if (newline == std::string_view::npos) return std::nullopt;
        end = newline + 1;
    }
    return end;
}

}  // namespace kestrova::testing
