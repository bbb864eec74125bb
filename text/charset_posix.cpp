#include "text/charset.h"
#include "text/iconv_converter.h"

namespace kestrova {

std::optional<std::string> DecodeToUtf8(std::string_view bytes, std::string_view name) {
    // A page is decoded once per run: a descriptor of its own costs nothing worth keeping.
    const std::string from(name);
    IconvConverter converter("UTF-8", from.c_str());
    return converter.Convert(bytes, "\xEF\xBF\xBD");
}

}  // namespace kestrova
