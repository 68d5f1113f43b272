#pragma once

// One webhook request to the signal server, read and decided without any socket: the reader
// takes the bytes as they arrive and says when it has enough, the decision turns them into a
// status and, for an accepted request, the posted JSON value.

#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ht::signals {

// The size of one read.
inline constexpr std::size_t kReadChunk = 2048;
// Reading stops once the buffer holds more than this (0x12000), so a connection holds at most
// one chunk more.
inline constexpr std::size_t kMaxRequestBytes = 73'728;
// The most of the body that is examined (0x10000).
inline constexpr std::size_t kMaxBodyBytes = 65'536;

class SignalRequest {
 public:
  SignalRequest() { buffer_.reserve(kReadChunk); }

  // Appends what one read brought; true while the request needs more bytes.
  bool take(std::string_view chunk);

  const std::string& bytes() const { return buffer_; }
  std::optional<std::size_t> header_end() const { return header_end_; }
  std::optional<std::uint64_t> content_length() const { return content_length_; }

 private:
  std::string buffer_;
  std::optional<std::size_t> header_end_;
  std::optional<std::uint64_t> content_length_;
};

enum class SignalStatus { ok, bad_request, unauthorized, forbidden, method_not_allowed };

struct SignalDecision {
  SignalStatus status = SignalStatus::bad_request;
  // The posted value, present exactly when the status is ok.
  std::optional<boost::json::value> signal;
};

// Decides on what arrived, however the reading ended. `secret` empty means no check. A request
// that a browser sent (it carries Origin or a Sec-Fetch-* header) is refused before anything
// else: a web page may post a plain-text body here without a preflight, and webhook senders
// never send those headers.
SignalDecision decide_signal_request(const SignalRequest& request, std::string_view secret);

// The whole reply: status line, Content-Type, Connection: close, Content-Length and the body
// {"ok":true} or {"ok":false}.
std::string signal_reply(SignalStatus status);

}  // namespace ht::signals
