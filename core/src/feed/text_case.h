#pragma once

#include <string>
#include <string_view>

namespace ht {

// Upper- and lower-cased UTF-8 text, letter by letter with Unicode's one-to-one case mappings
// (ASCII and every other script alike). Bytes that are not well-formed UTF-8 are kept as they
// are. The mappings never depend on the process's locale.
std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

// Decodes the code point at text[i] and moves i past it; false (leaving i) when the bytes there
// are not well-formed UTF-8 (overlong forms and surrogates included).
bool decode_utf8(std::string_view text, std::size_t& i, char32_t& cp);
// Appends one Unicode scalar value as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// Unicode's White_Space property.
bool is_unicode_space(char32_t cp);

// True when the text is empty or holds only Unicode white space.
bool is_blank_text(std::string_view text);

}  // namespace ht
