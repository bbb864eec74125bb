#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// The first bytes of a form's body, kept as they arrive, to tell a document from the web page
// a server sends in its place (an error or login page answered with 200).
class DocumentStart {
  public:
    void Take(std::string_view chunk);

    // Whether the answer is an HTML page: its type is text/html and its body begins, after
    // white space or a byte order mark, with "<!DOCTYPE html" or "<html" (any case). Anything
    // else, whatever its type, is taken for the document it claims to be.
    [[nodiscard]] bool IsWebPage(std::string_view content_type) const;

  private:
    // Enough for the longest opening after a few lines of white space.
    static constexpr std::size_t kKept = 1024;
    std::string kept_;
};

}  // namespace kestrova
