/*
 * Reads typed values from the program's JSON files and writes them back. The typed readers skip
 * blanks, check the first character to name a wrong type, then let the base parser take the token;
 * they return false on failure, so calls can be chained and stop at the first error. The rest
 * saves a file, sets a malformed one aside with a warning, and turns take-profit legs into JSON
 * and back.
 */
#include "trade/file_json.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "app/durable_file.h"
#include "base/log.h"
#include "wire/json_write.h"

namespace ht {

// Shared start of the number readers. `at` is set to the number's first character, so that a range
// error found after the token was consumed can still point to it.
bool FileJsonReader::number_at(Number& token, const char*& at, const char* expected) {
  skip_blanks();
  if (at_end()) return error("EOF while parsing a value");
  const char c = peek();
  if (c != '-' && (c < '0' || c > '9')) return wrong_type(expected);
  at = position();
  return number(token);
}

bool FileJsonReader::f64(double& out) {
  Number token;
  const char* at = nullptr;
  if (!number_at(token, at, "f64")) return false;
  const auto res = std::from_chars(token.text.data(), token.text.data() + token.text.size(), out);
  // A number too large for a double, such as 1e999, is refused here and not read as infinity.
  if (res.ec != std::errc()) return error_at(at, "number out of range");
  return true;
}

bool FileJsonReader::u64(std::uint64_t& out) {
  Number token;
  const char* at = nullptr;
  if (!number_at(token, at, "u64")) return false;
  // Any minus sign is refused, even in -0, before the conversion is tried. 18446744073709551616,
  // one above the largest value, passes this test and fails the conversion below.
  if (!token.integral || token.text.front() == '-') {
    return error_at(at, fmt::format("invalid value: {}, expected an unsigned integer", token.text));
  }
  const auto res = std::from_chars(token.text.data(), token.text.data() + token.text.size(), out);
  if (res.ec != std::errc()) return error_at(at, "number out of range");
  return true;
}

bool FileJsonReader::u32(std::uint32_t& out) {
  // Blanks are skipped before the position is taken, so that the error points to the number and
  // not to the space before it.
  const char* at = (skip_blanks(), position());
  std::uint64_t wide = 0;
  if (!u64(wide)) return false;
  // 4294967295 is the largest value accepted; without this test the cast would turn 4294967296
  // into 0.
  if (wide > std::numeric_limits<std::uint32_t>::max()) {
    return error_at(at, fmt::format("invalid value: {}, expected u32", wide));
  }
  out = static_cast<std::uint32_t>(wide);
  return true;
}

bool FileJsonReader::boolean(bool& out) {
  skip_blanks();
  if (at_end()) return error("EOF while parsing a value");
  if (peek() == 't') {
    // Set before the word is checked, so `out` counts only when the call returns true.
    out = true;
    return literal("true");
  }
  if (peek() == 'f') {
    out = false;
    return literal("false");
  }
  return wrong_type("a boolean");
}

bool FileJsonReader::text(std::string& out) {
  skip_blanks();
  if (at_end()) return error("EOF while parsing a value");
  if (peek() != '"') return wrong_type("a string");
  out.clear();
  return string(&out);
}

// False does not always mean that another value follows: a word that starts with n but is not null
// gives false too. When the next character is something else, only blanks have been consumed and
// the value can still be read.
bool FileJsonReader::null_here() {
  skip_blanks();
  if (at_end() || peek() != 'n') return false;
  return literal("null");
}

// Called after the top value, so that text following a complete value makes the file malformed.
bool FileJsonReader::finish() {
  skip_blanks();
  if (!at_end()) return error("trailing characters");
  return true;
}

// Points to the repeated key, whereas `missing` has no key to point to and reports the place the
// reader has reached.
bool FileJsonReader::duplicate(const char* key_at, std::string_view name) {
  return error_at(key_at, fmt::format("duplicate field `{}`", name));
}

bool FileJsonReader::missing(std::string_view name) {
  return error(fmt::format("missing field `{}`", name));
}

void append_file_number(std::string& out, double value) { out += json::format_float(value); }

// Saves as well as it can and tells the caller nothing of a failure; the error code keeps
// `create_directories` from throwing. The temporary file sits beside the target, so "orders.json"
// goes by way of "orders.tmp".
void save_trading_file(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  (void)replace_file(path, std::filesystem::path(path).replace_extension("tmp"), text);
}

void set_aside_malformed(const std::filesystem::path& path, const std::string& error,
                         std::string_view starting) {
  auto aside = path;
  // Appended to the full name, not put in place of the extension: "orders.json" becomes
  // "orders.json.bad".
  aside += ".bad";
  std::error_code moved;
  // A failed rename does not stop the caller; the warning then gives the reason in place of the
  // new name.
  std::filesystem::rename(path, aside, moved);
  log::warn("trade", fmt::format("{} is malformed ({}); {}, {}", path.filename().string(), error,
                                 moved ? "it could not be kept aside: " + moved.message()
                                       : "kept aside as " + aside.filename().string(),
                                 starting));
}

// The keys must stay those that `read_tp_legs` looks for. No legs give "[]", which is still a
// valid array.
void append_tp_legs(std::string& out, const std::vector<TpLegInput>& legs) {
  out += '[';
  for (std::size_t i = 0; i < legs.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"price\":";
    append_file_number(out, legs[i].price);
    out += ",\"qty\":";
    append_file_number(out, legs[i].qty);
    out += '}';
  }
  out += ']';
}

bool read_tp_legs(FileJsonReader& in, std::vector<TpLegInput>& legs) {
  static constexpr std::string_view kKeys[] = {"price", "qty"};
  return in.array([&] {
    // Each leg is added before its fields are read, so after a failure `legs` can end in a
    // half-filled one and must not be used.
    auto& leg = legs.emplace_back();
    unsigned seen = 0;
    return in.fields(kKeys, seen, 4, [&](std::size_t field) {
      // `field` is the index into `kKeys`, so the order of the names there decides which member is
      // filled. Both must be present in each leg.
      return in.f64(field == 0 ? leg.price : leg.qty);
    }) && in.require(kKeys, seen, {0, 1});
  });
}

}  // namespace ht
