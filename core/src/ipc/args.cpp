#include "ipc/args.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "wire/inputs.h"
#include "wire/json_write.h"

namespace ht::ipc {
namespace {

// A conversion's failure detail, or nothing on success.
using Detail = std::optional<std::string>;

std::string invalid_type(const boost::json::value& v, bool secret, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found_text(v, secret), expected);
}

// The string as the found part quotes it: its quotes, backslashes and control characters escaped.
std::string quoted_for_error(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

template <class T>
constexpr std::string_view expected_text() {
  if constexpr (std::is_same_v<T, std::string>) return "a string";
  if constexpr (std::is_same_v<T, bool>) return "a boolean";
  if constexpr (std::is_same_v<T, double>) return "f64";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, TpLegInput>) return "struct TpLegInput";
  if constexpr (std::is_same_v<T, RiskConfigInput>) return "struct RiskConfigInput";
  if constexpr (std::is_same_v<T, std::vector<TpLegInput>>) return "a sequence";
}

template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)Detail
    convert_integer(const boost::json::value& v, bool secret, T& out) {
  constexpr auto expected = expected_text<T>();
  const auto out_of_range = [&] {
    return fmt::format("invalid value: {}, expected {}", found_text(v, secret), expected);
  };
  if (v.is_int64()) {
    const std::int64_t n = v.get_int64();
    if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (n > 0 && static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())) {
      return out_of_range();
    }
    out = static_cast<T>(n);
    return std::nullopt;
  }
  if (v.is_uint64()) {
    const std::uint64_t n = v.get_uint64();
    if (n > std::numeric_limits<T>::max()) return out_of_range();
    out = static_cast<T>(n);
    return std::nullopt;
  }
  return invalid_type(v, secret, expected);
}

// A record field by field, in the order of the JSON members, as the page's object is read:
// a member of the wrong kind fails where it stands, then the first missing field in field order.
template <class Record, class Visit>
Detail convert_record(const boost::json::value& v, bool secret,
                      std::initializer_list<std::string_view> fields,
                      std::initializer_list<std::string_view> required, Visit visit) {
  if (!v.is_object()) return invalid_type(v, secret, expected_text<Record>());
  std::vector<bool> seen(fields.size(), false);
  for (const auto& member : v.get_object()) {
    std::size_t index = 0;
    for (auto name : fields) {
      if (name == member.key()) break;
      ++index;
    }
    if (index == fields.size()) continue;
    seen[index] = true;
    if (auto detail = visit(index, member.value())) return detail;
  }
  std::size_t index = 0;
  for (auto name : fields) {
    const bool needed = std::find(required.begin(), required.end(), name) != required.end();
    if (needed && !seen[index]) return fmt::format("missing field `{}`", name);
    ++index;
  }
  return std::nullopt;
}

Detail convert(const boost::json::value& v, bool secret, std::string& out) {
  if (!v.is_string()) return invalid_type(v, secret, "a string");
  out = std::string(v.get_string());
  return std::nullopt;
}

Detail convert(const boost::json::value& v, bool secret, bool& out) {
  if (!v.is_bool()) return invalid_type(v, secret, "a boolean");
  out = v.get_bool();
  return std::nullopt;
}

// A number too large for a double (1e400) reads as infinity. No command means infinity: a limit
// of it would be saved as null and lost on the next start, so it is refused like any value out
// of range.
Detail convert(const boost::json::value& v, bool secret, double& out) {
  if (v.is_double()) {
    if (!std::isfinite(v.get_double())) {
      return fmt::format("invalid value: {}, expected a finite f64", found_text(v, secret));
    }
    out = v.get_double();
  } else if (v.is_int64()) {
    out = static_cast<double>(v.get_int64());
  } else if (v.is_uint64()) {
    out = static_cast<double>(v.get_uint64());
  } else {
    return invalid_type(v, secret, "f64");
  }
  return std::nullopt;
}

Detail convert(const boost::json::value& v, bool secret, std::uint16_t& out) {
  return convert_integer(v, secret, out);
}
Detail convert(const boost::json::value& v, bool secret, std::uint32_t& out) {
  return convert_integer(v, secret, out);
}
Detail convert(const boost::json::value& v, bool secret, std::uint64_t& out) {
  return convert_integer(v, secret, out);
}
Detail convert(const boost::json::value& v, bool secret, std::int32_t& out) {
  return convert_integer(v, secret, out);
}

Detail convert(const boost::json::value& v, bool secret, TpLegInput& out) {
  return convert_record<TpLegInput>(v, secret, {"price", "qty"}, {"price", "qty"},
                                    [&](std::size_t field, const boost::json::value& value) {
                                      return convert(value, false,
                                                     field == 0 ? out.price : out.qty);
                                    });
}

Detail convert(const boost::json::value& v, bool secret, RiskConfigInput& out) {
  return convert_record<RiskConfigInput>(
      v, secret,
      {"maxPositionUsd", "dailyLossLimitUsd", "requireSl", "tiltLossStreak", "tiltWindowMin",
       "tiltLockMin"},
      {"maxPositionUsd", "dailyLossLimitUsd", "requireSl"},
      [&](std::size_t field, const boost::json::value& value) -> Detail {
        switch (field) {
          case 0:
            return convert(value, false, out.max_position_usd);
          case 1:
            return convert(value, false, out.daily_loss_limit_usd);
          case 2:
            return convert(value, false, out.require_sl);
          case 3:
            return convert(value, false, out.tilt_loss_streak);
          case 4:
            return convert(value, false, out.tilt_window_min);
          default:
            return convert(value, false, out.tilt_lock_min);
        }
      });
}

Detail convert(const boost::json::value& v, bool secret, std::vector<TpLegInput>& out) {
  if (!v.is_array()) return invalid_type(v, secret, "a sequence");
  out.clear();
  out.reserve(v.get_array().size());
  for (const auto& element : v.get_array()) {
    TpLegInput leg;
    if (auto detail = convert(element, false, leg)) return detail;
    out.push_back(leg);
  }
  return std::nullopt;
}

template <class T>
struct Optional : std::false_type {};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
  using inner = T;
};

const boost::json::value* member_of(const boost::json::value& args, std::string_view key) {
  // Arguments that are not an object (a number, a string, null, an array) have no members.
  if (!args.is_object()) return nullptr;
  return args.get_object().if_contains(key);
}

}  // namespace

bool is_secret_key(std::string_view key) {
  for (std::string_view secret : {"apiKey", "apiSecret", "passphrase", "password", "current",
                                  "next", "secret", "credential"}) {
    if (key == secret) return true;
  }
  return false;
}

std::string found_text(const boost::json::value& v, bool secret) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return secret ? "boolean" : fmt::format("boolean `{}`", v.get_bool());
    case boost::json::kind::int64:
      return secret ? "integer" : fmt::format("integer `{}`", v.get_int64());
    case boost::json::kind::uint64:
      return secret ? "integer" : fmt::format("integer `{}`", v.get_uint64());
    case boost::json::kind::double_: {
      if (secret) return "floating point";
      const double d = v.get_double();
      // The JSON form of a non-finite number is null, which would misname what was sent.
      if (std::isinf(d)) return d > 0 ? "floating point `inf`" : "floating point `-inf`";
      if (std::isnan(d)) return "floating point `NaN`";
      return fmt::format("floating point `{}`", json::format_float(d));
    }
    case boost::json::kind::string:
      return secret ? "string" : "string " + quoted_for_error(v.get_string());
    case boost::json::kind::array:
      return "sequence";
    case boost::json::kind::object:
      return "map";
  }
  return "map";
}

template <class T>
Result<T> decode_arg(const boost::json::value& args, std::string_view command,
                     std::string_view key) {
  const auto* member = member_of(args, key);
  const bool secret = is_secret_key(key);
  const auto failure = [&](const std::string& detail) {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail));
  };
  if constexpr (Optional<T>::value) {
    if (member == nullptr || member->is_null()) return T{};
    typename Optional<T>::inner value{};
    if (auto detail = convert(*member, secret, value)) return failure(*detail);
    return T{std::move(value)};
  } else {
    if (member == nullptr) {
      return failure(fmt::format("command {} missing required key {}", command, key));
    }
    T value{};
    if (auto detail = convert(*member, secret, value)) return failure(*detail);
    return value;
  }
}

template <class T>
std::string_view kind_name() {
  if constexpr (Optional<T>::value) {
    static const std::string name = "opt. " + std::string(kind_name<typename Optional<T>::inner>());
    return name;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, std::vector<TpLegInput>>) {
    return "TpLegInput list";
  } else if constexpr (std::is_same_v<T, RiskConfigInput>) {
    return "RiskConfigInput";
  } else {
    return expected_text<T>();
  }
}

#define HT_ARG_KIND(T)                                                                             \
  template Result<T> decode_arg<T>(const boost::json::value&, std::string_view, std::string_view); \
  template Result<std::optional<T>> decode_arg<std::optional<T>>(                                  \
      const boost::json::value&, std::string_view, std::string_view);                              \
  template std::string_view kind_name<T>();                                                        \
  template std::string_view kind_name<std::optional<T>>();

HT_ARG_KIND(std::string)
HT_ARG_KIND(bool)
HT_ARG_KIND(double)
HT_ARG_KIND(std::uint16_t)
HT_ARG_KIND(std::uint32_t)
HT_ARG_KIND(std::uint64_t)
HT_ARG_KIND(std::int32_t)
HT_ARG_KIND(RiskConfigInput)
HT_ARG_KIND(std::vector<TpLegInput>)

#undef HT_ARG_KIND

}  // namespace ht::ipc
