/*
 * Converts a settings value to a 32-bit integer, with 0 for whatever does not parse. ProfileInt
 * rewrites a "0x" prefix to "$" and passes the text to ParseInteger, which strips spaces and a
 * sign and picks SignedHex or SignedDecimal. The helpers report failure as nullopt, and only
 * ProfileInt turns that into 0.
 */
#include "settings/profile_int.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "text/ascii.h"

namespace kestrova {

namespace {

std::optional<std::uint32_t> HexDigit(char c) {
    const int value = ascii::HexValue(c);
    if (value < 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Any number of hexadecimal digits whose value fits in 32 bits.
std::optional<std::uint32_t> ParseHex(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = HexDigit(c);
        if (!digit) return std::nullopt;
        value = value * 16 + *digit;
        // Tested after each digit, so the 64-bit value never exceeds 16 times the 32-bit maximum
        // plus 15 and cannot overflow, however long the text.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Decimal digits up to 2^31, the largest magnitude a signed 32-bit value can take.
std::optional<std::int64_t> Magnitude(std::string_view digits) {
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;
    const auto value = ascii::ParseDecimal(digits, kLimit + 1);
    if (!value || *value > kLimit) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

std::optional<int> SignedHex(bool negative, std::string_view digits) {
    const auto value = ParseHex(digits);
    if (!value) return std::nullopt;
    // Wraps: "$FFFFFFFF" is -1, and a sign negates modulo 2^32.
    return static_cast<std::int32_t>(negative ? 0U - *value : *value);
}

std::optional<int> SignedDecimal(bool negative, std::string_view digits) {
    const auto value = Magnitude(digits);
    if (!value) return std::nullopt;
    const std::int64_t signed_value = negative ? -*value : *value;
    // Magnitude lets 2147483648 through for the sake of -2147483648; without the minus sign it is
    // refused here.
    if (signed_value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<int>(signed_value);
}

// Leading spaces, one optional sign, then "$"/"x"/"X" and hexadecimal digits, or decimal digits.
std::optional<int> ParseInteger(std::string_view text) {
    // In a text of spaces alone the search gives npos, which min turns into the whole length.
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!text.empty() && (text.front() == '$' || text.front() == 'x' || text.front() == 'X')) {
        return SignedHex(negative, text.substr(1));
    }
    return SignedDecimal(negative, text);
}

bool HasZeroXPrefix(std::string_view value) {
    return value.size() > 2 && ascii::StartsWithNoCase(value, "0x");
}

}  // namespace

int ProfileInt(std::string_view value) {
    if (HasZeroXPrefix(value)) {
        // "0x1F" becomes "$1F", which is 31. The prefix must come first: "-0x10" does not get here
        // and is read as decimal, where the "x" spoils it. In "0x-5" the sign follows the "$" and
        // is no hexadecimal digit, so the result is 0.
        return ParseInteger("$" + std::string(value.substr(2))).value_or(0);
    }
    return ParseInteger(value).value_or(0);
}

}  // namespace kestrova
