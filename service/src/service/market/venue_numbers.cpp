/*
 * Looks a member up without throwing and puts both spellings, text and number, through one finite
 * check, so callers test a single optional.
 */
#include "service/market/venue_numbers.h"

#include <boost/json.hpp>
#include <cmath>

#include "book/number_text.h"

namespace ht::service {

std::optional<double> venue_number(const boost::json::object& row, std::string_view key) {
  const auto* v = row.if_contains(key);
  if (!v) return std::nullopt;
  std::optional<double> value;
  if (v->is_string()) value = parse_number_text(v->as_string());
  if (v->is_number()) value = v->to_number<double>();
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace ht::service
