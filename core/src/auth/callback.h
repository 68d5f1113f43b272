#pragma once

// The browser's side of the sign-in: the loopback callback address handed to the sign-in page,
// the one request the browser sends back to it, and the answers the listener gives.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/listener_limits.h"

namespace ht::auth {

// What the callback listener allows one connection: the request's head within 10 s and at most
// 16 KiB. A connection that sends less is closed, so idle ones cannot pile up while the sign-in
// waits.
net::ListenerLimits callback_limits();

// Reads a callback connection up to the end of its request head, however many writes the browser
// splits it into, and gives its first line (as first_request_line reads it). Nothing when the
// head does not arrive within the limits, unless its first line already has. Runs on the
// socket's executor.
boost::asio::awaitable<std::optional<std::string>> read_callback_request(
    boost::asio::ip::tcp::socket& socket, const net::ListenerLimits& limits = callback_limits());

// "http://127.0.0.1:<port>/callback".
std::string callback_address(std::uint16_t port);

// "http://127.0.0.1:<port>/start": what the browser is opened at. The listener answers it once
// with a redirect to the sign-in page, so that the callback state never stands on the browser's
// command line, where any local user can read it.
std::string start_address(std::uint16_t port);
inline constexpr std::string_view kStartPath = "/start";

// The callback address as the value of the sign-in page's "callback" parameter: every ":"
// becomes "%3A" and every "/" "%2F"; nothing else changes.
std::string escape_redirect_url(std::string_view url);

// The first line of what the browser sent, read as UTF-8 (invalid sequences become U+FFFD),
// without its line feed and a carriage return before it.
std::string first_request_line(std::string_view bytes);

// The value of the first query parameter named exactly `name` in a request line's target
// ("GET /callback?token=…&state=… HTTP/1.1"), form-decoded: "+" is a blank, "%" and two
// hexadecimal digits a byte, any other "%" stays as written. Read as UTF-8 like the line.
// None when the line has no target, the target no query or the query no such parameter.
std::optional<std::string> query_parameter(std::string_view request_line, std::string_view name);

// The session token of a callback request line.
std::optional<std::string> parse_callback_token(std::string_view request_line);

// The path of a request line's target (the text before "?"), or empty without a target.
std::string_view request_path(std::string_view request_line);

// What a callback request line means for a sign-in waiting with `state`.
enum class CallbackVerdict {
  foreign,     // not ours: wrong path or wrong state; answered 400 and the wait goes on
  incomplete,  // ours, without a token (or an empty one): the sign-in ends unfinished
  signed_in,   // ours, with a token
};
struct CallbackOutcome {
  CallbackVerdict verdict = CallbackVerdict::foreign;
  std::string token;
};
// Only the path "/callback" with exactly the sign-in's state (compared in constant time) is
// ours: without the state any local process or web page could sign the terminal into an account
// of its choosing.
CallbackOutcome judge_callback(std::string_view request_line, std::string_view state);

// The whole answer to the sign-in's own callback: the fixed page that tells the trader to
// return to the terminal.
std::string_view signed_in_reply();
// The one answer to the start page: a redirect to `location` (the sign-in page), kept out of
// caches and referrers.
std::string start_reply(std::string_view location);
// The answer to every other request on the callback port.
std::string_view refused_reply();
// The answer to a connection of another user of this computer (net/peer_owner.h).
std::string_view forbidden_reply();

}  // namespace ht::auth
