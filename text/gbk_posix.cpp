#include "text/gbk.h"
#include "text/iconv_converter.h"

namespace kestrova {
namespace {

// The calling thread's converters, opened at its first conversion and closed when it ends:
// a descriptor is not thread-safe and jobs convert on threads of their own, and opening one
// costs more than converting a title.
IconvConverter& GbkToUtf8Converter() {
    thread_local IconvConverter converter("UTF-8", kGbkCharset);
    return converter;
}

IconvConverter& Utf8ToGbkConverter() {
    thread_local IconvConverter converter(kGbkCharset, "UTF-8");
    return converter;
}

}  // namespace

std::optional<std::string> GbkToUtf8(ByteView gbk) { return GbkToUtf8Converter().Convert(gbk); }

std::optional<ByteText> Utf8ToGbk(std::string_view utf8) {
    return Utf8ToGbkConverter().Convert(utf8);
}

std::string GbkToUtf8Lossy(ByteView gbk) {
    return GbkToUtf8Converter().Convert(gbk, "\xEF\xBF\xBD").value_or(std::string());
}

}  // namespace kestrova
