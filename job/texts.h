#pragma once

#include "text/byte_text.h"

// The program's fixed texts, spelled in GBK bytes because pages, titles and log lines are
// GBK. The UTF-8 form of each is in the comment; a test checks the two agree.
namespace kestrova::texts {

// 权利要求书: the claims form, present on every genuine listing.
inline constexpr ByteView kValidityMarker = "\xC8\xA8\xC0\xFB\xD2\xAA\xC7\xF3\xCA\xE9";

// 请输入保存目录！
inline constexpr ByteView kEnterSaveFolder =
    "\xC7\xEB\xCA\xE4\xC8\xEB\xB1\xA3\xB4\xE6\xC4\xBF\xC2\xBC\xA3\xA1";
// 网络访问出错！
inline constexpr ByteView kNetworkError =
    "\xCD\xF8\xC2\xE7\xB7\xC3\xCE\xCA\xB3\xF6\xB4\xED\xA3\xA1";
// 开始下载
inline constexpr ByteView kStartDownload = "\xBF\xAA\xCA\xBC\xCF\xC2\xD4\xD8";
// 下载
inline constexpr ByteView kDownload = "\xCF\xC2\xD4\xD8";
// 出错！
inline constexpr ByteView kFailed = "\xB3\xF6\xB4\xED\xA3\xA1";
// 下载完毕,共费时 (the comma is ASCII)
inline constexpr ByteView kFinishedIn = "\xCF\xC2\xD4\xD8\xCD\xEA\xB1\xCF,\xB9\xB2\xB7\xD1\xCA\xB1";
// 秒！
inline constexpr ByteView kSeconds = "\xC3\xEB\xA3\xA1";

// How a listing read as web pages was read: 按网页读取列表,共 + pages + 页, + documents + 个文件
// (the commas are ASCII, as in the completion line).
// 按网页读取列表,共
inline constexpr ByteView kReadAsWebPages =
    "\xB0\xB4\xCD\xF8\xD2\xB3\xB6\xC1\xC8\xA1\xC1\xD0\xB1\xED,\xB9\xB2";
// 页,
inline constexpr ByteView kPagesWith = "\xD2\xB3,";
// 个文件
inline constexpr ByteView kDocuments = "\xB8\xF6\xCE\xC4\xBC\xFE";

}  // namespace kestrova::texts
