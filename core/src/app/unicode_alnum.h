#pragma once

namespace ht {

// A letter or a digit of any script: Unicode's Alphabetic or Numeric property (ASCII letters and
// digits included). Event names and market symbols use it.
bool is_unicode_alnum(char32_t cp);

}  // namespace ht
