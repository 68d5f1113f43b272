#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace boost::json {
class value;
}

namespace ht::json {

// Writes the compact JSON text of replies and event payloads into one growing buffer: records
// field by field in their declared order, generic JSON with object members in ascending byte
// order of their keys, floats in their shortest round-trip form with a whole number keeping ".0",
// and a float that is not finite as null.
class Writer {
 public:
  Writer() { out_.reserve(128); }

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void number(double value);
  void string(std::string_view value);
  void generic(const boost::json::value& value);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The member name of the value written next.
  void key(std::string_view name);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();

  std::string out_;
  bool comma_ = false;
};

// The float form of replies: shortest round-trip digits, "100.0" for a whole number, an exponent
// only beyond 16 integral digits or below 1e-5 ("1e20", "1.5e-7"). Non-finite values give "null".
std::string format_float(double value);

// A JSON string literal: quotes, backslashes and control characters escaped, other characters as
// they are (invalid UTF-8 becomes U+FFFD, so the text is always valid JSON).
void append_quoted(std::string& out, std::string_view text);

// The text as valid UTF-8: every byte that starts no valid sequence becomes U+FFFD, as in
// append_quoted.
std::string valid_utf8(std::string_view text);

// Records are written by a free function `void write_json(Writer&, const Record&)` found by
// argument-dependent lookup, using Writer::key and write() per field.
template <class T>
void write(Writer& w, const T& value);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class V, class C, class A>
struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};
}  // namespace detail

template <class T>
void write(Writer& w, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, std::nullptr_t>) {
    w.null();
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.integer(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.unsigned_integer(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.number(static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.string(std::string_view(value));
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    w.generic(value);
  } else if constexpr (detail::is_optional<T>::value) {
    if (value) {
      write(w, *value);
    } else {
      w.null();
    }
  } else if constexpr (detail::is_vector<T>::value) {
    w.begin_array();
    for (const auto& element : value) write(w, element);
    w.end_array();
  } else if constexpr (detail::is_string_map<T>::value) {
    // A map built member by member: std::map already holds its keys in ascending byte order.
    w.begin_object();
    for (const auto& [k, v] : value) {
      w.key(k);
      write(w, v);
    }
    w.end_object();
  } else {
    write_json(w, value);
  }
}

// One member of a record.
template <class T>
void field(Writer& w, std::string_view name, const T& value) {
  w.key(name);
  write(w, value);
}

// A member that its record leaves out when it has no value.
template <class T>
void field_if_present(Writer& w, std::string_view name, const std::optional<T>& value) {
  if (value) field(w, name, *value);
}

template <class T>
std::string to_json(const T& value) {
  Writer w;
  write(w, value);
  return w.take();
}

}  // namespace ht::json
