#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ht::service {

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates,
// nothing past U+10FFFF. Texts the service keeps are echoed in JSON, which holds only such text.
bool valid_utf8(std::string_view text);
// Characters (code points) of well-formed UTF-8.
std::size_t utf8_length(std::string_view text);
// The text without blanks (spaces, tabs, line breaks) at either end.
std::string trimmed(std::string_view text);

}  // namespace ht::service
