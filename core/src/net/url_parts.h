#pragma once

#include <string>
#include <string_view>

#include "net/net_result.h"

namespace ht::net {

// The parts of an absolute http(s) or ws(s) URL that a connection needs.
struct UrlParts {
  bool secure = false;
  std::string host;         // without the brackets of an IPv6 literal
  std::string port;         // the scheme's default when the URL names none
  std::string host_header;  // host and port as the Host header carries them
  std::string target;       // path and query as written, "/" when empty
  bool loopback = false;    // the host is a loopback name or address
};

enum class UrlKind { http, websocket };

// Splits a URL. Plain http and ws are refused unless the host is a loopback host. The message
// never repeats the URL: it may carry a signature or a listen key.
NetResult<UrlParts> split_url(std::string_view url, UrlKind kind);

// "127.0.0.1", "localhost" and "::1" (with or without brackets).
bool is_loopback_host(std::string_view host);

// "host:port" for messages, with brackets around an IPv6 literal.
std::string host_and_port(const UrlParts& url);

// A name or value of a form-encoded text ("a=1&b=x+y"), as browsers read one: "+" is a blank,
// "%" and two hexadecimal digits a byte, and any other "%" stays as written.
std::string form_decode(std::string_view text);

// A query value with every byte but the unreserved ones (letters, digits, "-", ".", "_", "~")
// written as "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

}  // namespace ht::net
