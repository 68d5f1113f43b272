#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "testbed/fixed.h"
#include "testbed/router.h"

// The fields of a request to a venue that takes JSON bodies (OKX, Bybit, Bitget): a POST's JSON
// object, or a GET's query as strings. Prices and sizes are decimal strings on these venues; each
// venue words its own refusals.
namespace ht::testbed {

enum class FieldProblem { missing, not_text, not_decimal, not_integer, not_boolean };
using FieldRefusal = std::function<Answer(FieldProblem, std::string_view name)>;

class Fields {
 public:
  Fields(boost::json::object fields, bool from_query, FieldRefusal refusal)
      : fields_(std::move(fields)), from_query_(from_query), refusal_(std::move(refusal)) {}

  std::optional<std::string> text(std::string_view name, bool required = false);
  // A non-negative decimal string.
  std::optional<Fixed> decimal(std::string_view name, bool required = false);
  // A non-negative decimal as a string or as a JSON number, for the fields a venue documents as
  // taking either (OKX's "lever").
  std::optional<Fixed> decimal_or_number(std::string_view name, bool required = false);
  std::optional<std::int64_t> integer(std::string_view name, bool required = false);
  std::optional<bool> flag(std::string_view name);
  const boost::json::object& object() const { return fields_; }

  // Keeps the first refusal.
  void refuse(Answer answer) {
    if (!failure_) failure_ = std::move(answer);
  }
  bool failed() const { return failure_.has_value(); }
  const Answer& failure() const { return *failure_; }

 private:
  const boost::json::value* find(std::string_view name, bool required);
  void problem(FieldProblem p, std::string_view name) { refuse(refusal_(p, name)); }

  boost::json::object fields_;
  bool from_query_;
  FieldRefusal refusal_;
  std::optional<Answer> failure_;
};

// A whole decimal number and nothing else ("-12"), as header values carry times.
std::optional<std::int64_t> parse_whole(std::string_view text);

// The fields of a call; nothing when a POST's body is not a JSON object.
std::optional<Fields> read_fields(const Call& call, FieldRefusal refusal);

}  // namespace ht::testbed
