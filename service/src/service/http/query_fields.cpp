/*
 * Splits a raw query string into decoded name and value pairs, then reads bounded whole numbers
 * out of them.
 */
#include "service/http/query_fields.h"

#include <charconv>
#include <cstdint>

#include "net/url_parts.h"

namespace ht::service {

QueryFields query_fields(std::string_view query) {
  QueryFields out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (pair.empty()) continue;
    // The split comes before the decoding, so an escaped "&" or "=" stays inside its value; "a"
    // and "a=" both store an empty value.
    out.try_emplace(
        net::form_decode(pair.substr(0, eq)),
        eq == std::string_view::npos ? std::string() : net::form_decode(pair.substr(eq + 1)));
  }
  return out;
}

std::optional<std::int64_t> query_count(const QueryFields& fields, std::string_view name,
                                        std::int64_t fallback, std::int64_t min, std::int64_t max) {
  const auto it = fields.find(name);
  if (it == fields.end() || it->second.empty()) return fallback;
  const auto& text = it->second;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "12x" fails on `end` and an
  // overflowing number on `ec`.
  if (ec != std::errc{} || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

}  // namespace ht::service
