#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The few pieces of compact JSON that the feed payloads and the cluster history are made of,
// appended straight into one growing text without building a tree: the feeds write them many
// times a second. The forms are those of every reply of the core: a float in its shortest
// round-trip form with ".0" kept on whole numbers and null when not finite, strings with quotes,
// backslashes and control characters escaped and everything else as UTF-8.
namespace ht::json_text {

void append_f64(std::string& out, double value);
void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);
void append_bool(std::string& out, bool value);
void append_string(std::string& out, std::string_view text);

}  // namespace ht::json_text
