#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// The name iconv knows the program's GBK by: code page 936, the Windows table, which has the
// euro sign at 0x80 where glibc's plain "GBK" has nothing.
inline constexpr const char* kGbkCharset = "CP936";

// One iconv conversion descriptor, closed with this object. Not thread-safe: a descriptor
// carries state from call to call, so each thread needs one of its own.
class IconvConverter {
  public:
    IconvConverter(const char* to, const char* from);
    ~IconvConverter();
    IconvConverter(const IconvConverter&) = delete;
    IconvConverter& operator=(const IconvConverter&) = delete;

    // All of `in` converted; nullopt when the descriptor could not be opened. A byte sequence
    // that is invalid, incomplete or has no form in the target encoding gives nullopt when
    // `replacement` is empty; otherwise `replacement` stands in for its first byte and the
    // conversion goes on from the next one. Each call starts from the initial state.
    // Example: UTF-8 from CP936 with replacement "?": "a\xFF" gives "a?".
    [[nodiscard]] std::optional<std::string> Convert(std::string_view in,
                                                     std::string_view replacement = {});

  private:
    // iconv_open reports failure as (iconv_t)-1, an integer cast to a pointer by its API.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    [[nodiscard]] bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    iconv_t cd_;
};

}  // namespace kestrova
