#include "net/url_parts.h"

#include <fmt/format.h>

#include <boost/url/parse.hpp>

namespace ht::net {

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string host_and_port(const UrlParts& url) {
  if (url.host.find(':') != std::string::npos) return fmt::format("[{}]:{}", url.host, url.port);
  return fmt::format("{}:{}", url.host, url.port);
}

NetResult<UrlParts> split_url(std::string_view text, UrlKind kind) {
  const auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return NetError{Failure::other, "network: the request URL is not valid"};
  const auto& url = *parsed;
  const auto scheme = url.scheme();
  UrlParts parts;
  const bool http = kind == UrlKind::http;
  if (scheme == (http ? "https" : "wss")) {
    parts.secure = true;
  } else if (scheme != (http ? "http" : "ws")) {
    return NetError{Failure::other,
                    fmt::format("network: the URL scheme must be {}", http ? "https" : "wss")};
  }
  if (url.has_userinfo()) {
    return NetError{Failure::other, "network: credentials in a URL are refused"};
  }
  parts.host = url.host_address();
  if (parts.host.empty()) return NetError{Failure::other, "network: the request URL has no host"};
  parts.loopback = is_loopback_host(parts.host);
  if (!parts.secure && !parts.loopback) {
    return NetError{Failure::other,
                    fmt::format("network: plain {} is allowed only to a loopback host, not {}",
                                http ? "http" : "ws", parts.host)};
  }
  parts.port = url.has_port() ? std::string(url.port()) : (parts.secure ? "443" : "80");
  if (parts.port.empty() || parts.port.size() > 5 || std::stoul(parts.port) == 0 ||
      std::stoul(parts.port) > 65535) {
    return NetError{Failure::other, "network: the request URL has no valid port"};
  }
  parts.host_header = url.encoded_host_and_port();
  parts.target = url.encoded_target();
  if (parts.target.empty() || parts.target.front() != '/') parts.target.insert(0, "/");
  return parts;
}

}  // namespace ht::net
