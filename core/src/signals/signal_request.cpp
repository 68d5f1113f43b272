#include "signals/signal_request.h"

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>
#include <charconv>
#include <vector>

#include "net/digest.h"

namespace ht::signals {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kContentLength = "content-length:";
constexpr std::string_view kSecretHeader = "x-signal-secret: ";
constexpr std::string_view kSecretName = "x-signal-secret:";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The head's lines, split on "\n" with one trailing "\r" taken off each.
std::vector<std::string_view> lines_of(std::string_view head) {
  std::vector<std::string_view> lines;
  while (true) {
    const auto end = head.find('\n');
    auto line = head.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 1);
  }
  return lines;
}

// An unsigned decimal number with at most one leading "+"; anything else is none.
std::optional<std::uint64_t> length_value(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The digest a secret line is compared by, so that the time taken says nothing about the secret:
// not where a guess goes wrong, not its length.
net::Sha256 secret_digest(std::string_view line) {
  return net::hmac_sha256("signal secret line", line);
}

std::string_view as_text(const net::Sha256& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

bool sent_by_a_browser(const std::vector<std::string_view>& lines) {
  // The first line is the request line, not a header.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].starts_with("origin:") || lines[i].starts_with("sec-fetch-")) return true;
  }
  return false;
}

bool secret_presented(const std::vector<std::string_view>& lines, std::string_view secret) {
  const auto expected = secret_digest(std::string(kSecretHeader) + lowered(secret));
  bool found = false;
  for (const auto line : lines) {
    // Only the header's name, which is no secret, decides which lines are compared.
    const auto candidate = trimmed(line);
    if (!candidate.starts_with(kSecretName)) continue;
    found = net::equal_constant_time(as_text(secret_digest(candidate)), as_text(expected)) || found;
  }
  return found;
}

std::optional<boost::json::value> one_json_value(std::string_view body) {
  boost::json::parse_options options;
  options.max_depth = 128;
  boost::system::error_code ec;
  auto value = boost::json::parse(body, ec, {}, options);
  if (ec) return std::nullopt;
  return value;
}

}  // namespace

bool SignalRequest::take(std::string_view chunk) {
  buffer_.append(chunk);
  if (buffer_.size() > kMaxRequestBytes) return false;
  if (!header_end_) {
    if (buffer_.size() < kHeaderEnd.size()) return true;
    const auto at = buffer_.find(kHeaderEnd);
    if (at == std::string::npos) return true;
    header_end_ = at + kHeaderEnd.size();
    const std::string head = lowered(std::string_view(buffer_).substr(0, at));
    for (const auto line : lines_of(head)) {
      if (line.starts_with(kContentLength)) {
        content_length_ = length_value(trimmed(line.substr(kContentLength.size())));
      }
    }
  }
  if (!content_length_) return false;
  return buffer_.size() - *header_end_ < *content_length_;
}

SignalDecision decide_signal_request(const SignalRequest& request, std::string_view secret) {
  const std::string_view bytes = request.bytes();
  const std::string_view head = bytes.substr(0, request.header_end().value_or(bytes.size()));
  const std::string lower_head = lowered(head);
  const auto lines = lines_of(lower_head);
  if (sent_by_a_browser(lines)) return {SignalStatus::forbidden, std::nullopt};
  if (!head.starts_with("POST ")) return {SignalStatus::method_not_allowed, std::nullopt};
  if (!secret.empty() && !secret_presented(lines, secret)) {
    return {SignalStatus::unauthorized, std::nullopt};
  }
  const std::string_view body = request.header_end()
                                    ? bytes.substr(*request.header_end(), kMaxBodyBytes)
                                    : std::string_view{};
  auto value = one_json_value(body);
  if (!value) return {SignalStatus::bad_request, std::nullopt};
  return {SignalStatus::ok, std::move(value)};
}

std::string signal_reply(SignalStatus status) {
  const char* line = "200 OK";
  switch (status) {
    case SignalStatus::ok:
      break;
    case SignalStatus::bad_request:
      line = "400 Bad Request";
      break;
    case SignalStatus::unauthorized:
      line = "401 Unauthorized";
      break;
    case SignalStatus::forbidden:
      line = "403 Forbidden";
      break;
    case SignalStatus::method_not_allowed:
      line = "405 Method Not Allowed";
      break;
  }
  const std::string_view body = status == SignalStatus::ok ? R"({"ok":true})" : R"({"ok":false})";
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
      "{}\r\n\r\n{}",
      line, body.size(), body);
}

}  // namespace ht::signals
