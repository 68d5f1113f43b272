#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The numbers of the compact JSON that the feed payloads and the cluster history are made of,
// appended straight into one growing text without building a tree: the feeds write them many
// times a second. A float is in its shortest round-trip form, a whole one in plain digits with
// ".0" kept and never an exponent, and null when not finite. Strings go through
// json::append_quoted (wire/json_write.h), the core's one JSON string escaper.
namespace ht::json_text {

void append_f64(std::string& out, double value);
void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);
void append_bool(std::string& out, bool value);

}  // namespace ht::json_text
