#include "testbed/fields.h"

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <charconv>

namespace ht::testbed {
namespace json = boost::json;

std::optional<std::int64_t> parse_whole(std::string_view text) {
  std::int64_t out = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return out;
}

const json::value* Fields::find(std::string_view name, bool required) {
  const auto* v = fields_.if_contains(name);
  if (v == nullptr || v->is_null()) {
    if (required) problem(FieldProblem::missing, name);
    return nullptr;
  }
  return v;
}

std::optional<std::string> Fields::text(std::string_view name, bool required) {
  const auto* v = find(name, required);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) {
    problem(FieldProblem::not_text, name);
    return std::nullopt;
  }
  return std::string(v->as_string());
}

std::optional<Fixed> Fields::decimal(std::string_view name, bool required) {
  auto value = text(name, required);
  if (!value) return std::nullopt;
  auto parsed = parse_fixed(*value);
  if (!parsed || *parsed < 0) {
    problem(FieldProblem::not_decimal, name);
    return std::nullopt;
  }
  return parsed;
}

std::optional<Fixed> Fields::decimal_or_number(std::string_view name, bool required) {
  const auto* v = find(name, required);
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) return decimal(name, required);
  std::optional<Fixed> parsed;
  // The shortest text that reads back as the same number ("2.5", not "2.5000000000000000").
  if (v->is_int64()) parsed = parse_fixed(std::to_string(v->as_int64()));
  if (v->is_uint64()) parsed = parse_fixed(std::to_string(v->as_uint64()));
  if (v->is_double()) parsed = parse_fixed(fmt::format("{}", v->as_double()));
  if (!parsed || *parsed < 0) {
    problem(FieldProblem::not_decimal, name);
    return std::nullopt;
  }
  return parsed;
}

std::optional<std::int64_t> Fields::integer(std::string_view name, bool required) {
  const auto* v = find(name, required);
  if (v == nullptr) return std::nullopt;
  std::optional<std::int64_t> out;
  if (v->is_int64()) out = v->as_int64();
  if (v->is_string()) out = parse_whole(v->as_string());
  if (!out) problem(FieldProblem::not_integer, name);
  return out;
}

std::optional<bool> Fields::flag(std::string_view name) {
  const auto* v = find(name, false);
  if (v == nullptr) return std::nullopt;
  if (v->is_bool()) return v->as_bool();
  if (from_query_ && v->is_string() && (v->as_string() == "true" || v->as_string() == "false")) {
    return v->as_string() == "true";
  }
  problem(FieldProblem::not_boolean, name);
  return std::nullopt;
}

std::optional<Fields> read_fields(const Call& call, FieldRefusal refusal) {
  if (call.request.method == "GET") {
    json::object out;
    for (const auto& [k, v] : call.params.items) out[k] = v;
    return Fields(std::move(out), true, std::move(refusal));
  }
  boost::system::error_code ec;
  auto body = json::parse(call.request.body, ec);
  if (ec || !body.is_object()) return std::nullopt;
  return Fields(std::move(body.as_object()), false, std::move(refusal));
}

}  // namespace ht::testbed
