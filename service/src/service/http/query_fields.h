#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ht::service {

// The fields of a request's query ("a=1&b=x%20y"), decoded; the first of a name given twice wins.
using QueryFields = std::map<std::string, std::string, std::less<>>;
QueryFields query_fields(std::string_view query);

// A field's whole number in [min, max]; `fallback` when the field is absent or empty, nothing when
// it is anything else.
std::optional<std::int64_t> query_count(const QueryFields& fields, std::string_view name,
                                        std::int64_t fallback, std::int64_t min, std::int64_t max);

}  // namespace ht::service
