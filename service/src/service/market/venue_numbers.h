#pragma once

#include <boost/json/fwd.hpp>
#include <optional>
#include <string_view>

namespace ht::service {

// A member of a venue's answer written as a number or as a numeric string (venues write prices
// and sizes as strings); nothing when it is neither or not finite.
std::optional<double> venue_number(const boost::json::object& row, std::string_view key);

}  // namespace ht::service
