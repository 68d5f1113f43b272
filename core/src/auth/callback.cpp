#include "auth/callback.h"

#include <fmt/format.h>

#include <boost/beast/core/flat_buffer.hpp>

#include "net/coroutine_warnings.h"
#include "net/digest.h"
#include "net/listener.h"
#include "net/url_parts.h"
#include "wire/json_write.h"

namespace ht::auth {
namespace {

// Exactly 369 bytes, the length its head states.
constexpr std::string_view kSignedInPage =
    "<!doctype html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Halvern</title>"
    "<style>body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#05070E;color:rgba(230,236,246,0.85);font-family:Inter,-apple-system,sans-serif}"
    "</style></head>\n<body><div>Signed in \u2014 you can close this tab and return to the app."
    "</div></body></html>\n";
static_assert(kSignedInPage.size() == 369);

constexpr std::string_view kRefusedBody = "This sign-in request is not valid.\n";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The second whitespace-separated field of the line: the request target.
std::optional<std::string_view> request_target(std::string_view line) {
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < line.size() && is_space(line[i])) ++i;
  };
  const auto skip_word = [&] {
    while (i < line.size() && !is_space(line[i])) ++i;
  };
  skip_space();
  skip_word();
  skip_space();
  if (i == line.size()) return std::nullopt;
  const std::size_t start = i;
  skip_word();
  return line.substr(start, i - start);
}

}  // namespace

net::ListenerLimits callback_limits() {
  net::ListenerLimits limits;
  limits.header_timeout = std::chrono::seconds(10);
  limits.max_header_bytes = 16 * 1024;
  return limits;
}

boost::asio::awaitable<std::optional<std::string>> read_callback_request(
    boost::asio::ip::tcp::socket& socket, const net::ListenerLimits& limits) {
  boost::beast::flat_buffer buffer;
  const auto head = co_await net::read_to_header_end(socket, buffer, limits);
  const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
  // A head too large or too slow to finish still carries its request line when that has ended.
  if (head.outcome != net::HeadOutcome::complete && seen.find('\n') == std::string_view::npos) {
    co_return std::nullopt;
  }
  co_return first_request_line(seen);
}

std::string callback_address(std::uint16_t port) {
  return fmt::format("http://127.0.0.1:{}/callback", port);
}

std::string start_address(std::uint16_t port) {
  return fmt::format("http://127.0.0.1:{}{}", port, kStartPath);
}

std::string escape_redirect_url(std::string_view url) {
  std::string out;
  out.reserve(url.size() + 16);
  for (const char c : url) {
    if (c == ':') {
      out += "%3A";
    } else if (c == '/') {
      out += "%2F";
    } else {
      out += c;
    }
  }
  return out;
}

std::string first_request_line(std::string_view bytes) {
  const auto end = bytes.find('\n');
  if (end != std::string_view::npos) {
    bytes = bytes.substr(0, end);
    if (bytes.ends_with('\r')) bytes.remove_suffix(1);
  }
  return json::valid_utf8(bytes);
}

std::optional<std::string> query_parameter(std::string_view request_line, std::string_view name) {
  const auto target = request_target(request_line);
  if (!target) return std::nullopt;
  const auto question = target->find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target->substr(question + 1);
  for (;;) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
      return json::valid_utf8(net::form_decode(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::optional<std::string> parse_callback_token(std::string_view request_line) {
  return query_parameter(request_line, "token");
}

std::string_view request_path(std::string_view request_line) {
  const auto target = request_target(request_line);
  if (!target) return {};
  return target->substr(0, target->find('?'));
}

CallbackOutcome judge_callback(std::string_view request_line, std::string_view state) {
  if (request_path(request_line) != "/callback") return {};
  const auto given = query_parameter(request_line, "state");
  if (!given || !net::equal_constant_time(*given, state)) return {};
  auto token = parse_callback_token(request_line);
  if (!token || token->empty()) return {CallbackVerdict::incomplete, {}};
  return {CallbackVerdict::signed_in, std::move(*token)};
}

std::string_view signed_in_reply() {
  static const std::string reply =
      fmt::format(
          "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
          "Connection: close\r\n\r\n",
          kSignedInPage.size()) +
      std::string(kSignedInPage);
  return reply;
}

std::string start_reply(std::string_view location) {
  return fmt::format(
      "HTTP/1.1 302 Found\r\nLocation: {}\r\nCache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
      location);
}

std::string_view refused_reply() {
  static const std::string reply =
      fmt::format(
          "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Content-Length: {}\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n",
          kRefusedBody.size()) +
      std::string(kRefusedBody);
  return reply;
}

std::string_view forbidden_reply() {
  static constexpr std::string_view kBody = "this sign-in belongs to another user of this computer";
  static const std::string reply =
      fmt::format(
          "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Content-Length: {}\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n",
          kBody.size()) +
      std::string(kBody);
  return reply;
}

}  // namespace ht::auth
