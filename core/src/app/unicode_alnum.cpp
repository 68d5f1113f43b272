#include "app/unicode_alnum.h"

#include <algorithm>
#include <iterator>

namespace ht {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range kAlnum[] = {
#include "app/unicode_alnum.inc"
};

}  // namespace

bool is_unicode_alnum(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  }
  const auto* it = std::upper_bound(std::begin(kAlnum), std::end(kAlnum), cp,
                                    [](char32_t c, const Range& r) { return c < r.first; });
  return it != std::begin(kAlnum) && cp <= std::prev(it)->last;
}

}  // namespace ht
