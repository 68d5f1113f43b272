#pragma once

#include <string>
#include <string_view>

namespace ht {

// Upper- and lower-cased UTF-8 text, letter by letter with Unicode's one-to-one case mappings
// (ASCII and every other script alike). Bytes that are not well-formed UTF-8 are kept as they
// are. The mappings never depend on the process's locale.
std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

// True when the text is empty or holds only Unicode white space.
bool is_blank_text(std::string_view text);

}  // namespace ht
