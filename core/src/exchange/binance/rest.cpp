#include "exchange/binance/rest.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "exchange/server_time.h"
#include "exchange/venue_checks.h"
#include "net/await.h"
#include "net/coroutine_warnings.h"
#include "net/digest.h"

namespace ht {
namespace {

constexpr std::size_t kMaxFuturesClientIdLength = 36;
// Binance's code for a timestamp outside the receive window or ahead of its clock, as the error
// text carries it.
constexpr std::string_view kStaleTimestamp = "(code=Some(-1021))";

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void append_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    if (unreserved(c)) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

// Read afresh on every request, so the trace can be switched on in a running terminal's
// environment by whoever starts it; only the exact text "1" switches it on.
bool trace_on() {
  const char* value = std::getenv("HT_TRACE_ORDER_LATENCY");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

double as_ms(Clock::SteadyTime::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

std::string rejection_text(int status, const boost::json::value& reply) {
  std::string msg = "unknown error";
  std::string code = "None";
  if (const auto* object = reply.if_object()) {
    if (const auto* m = object->if_contains("msg"); m != nullptr && m->is_string()) {
      msg = std::string(m->get_string());
    }
    // Only a JSON integer that fits a signed 64-bit integer is a code; 5.0 or "5" is not.
    if (const auto* c = object->if_contains("code"); c != nullptr && c->is_int64()) {
      code = fmt::format("Some({})", c->get_int64());
    }
  }
  return fmt::format("binance {}: {} (code={})", http_status_text(status), msg, code);
}

// The signed query with `timestamp_ms` as its time.
std::string sign_at(const VenueCredentials& credentials, const BinanceParams& params,
                    std::int64_t timestamp_ms) {
  std::size_t length = 0;
  for (const auto& [key, value] : params) length += key.size() + value.size() + 2;
  std::string query;
  // Room for encoded characters, the timestamp and the signature without a second allocation in
  // the common case.
  query.reserve(length + length / 4 + 32 + 11 + 64);
  for (const auto& [key, value] : params) {
    append_encoded(query, key);
    query += '=';
    append_encoded(query, value);
    query += '&';
  }
  query += "timestamp=";
  query += std::to_string(timestamp_ms);
  const auto digest = net::hmac_sha256(credentials.api_secret, query);
  query += "&signature=";
  query += net::hex_lower(digest);
  return query;
}

// `offset_ms` is added to the clock's wall time for the timestamp: 0 but for a send that follows a
// reading of the exchange's clock.
boost::asio::awaitable<Result<SignedReply>> exchange(VenueHttp http, VenueCredentials credentials,
                                                     std::string method, std::string path,
                                                     BinanceParams params,
                                                     std::int64_t offset_ms = 0) {
  const bool trace = trace_on();
  const Clock& clock = *http.clock;
  const auto sign_start = clock.steady();
  const std::string query = sign_at(credentials, params, clock.wall_ms() + offset_ms);
  const auto sign_time = clock.steady() - sign_start;

  net::HttpRequest request;
  request.method = std::move(method);
  request.url.reserve(credentials.rest_base.size() + path.size() + 1 + query.size());
  request.url += credentials.rest_base;
  request.url += path;
  request.url += '?';
  request.url += query;
  const auto rest_start = clock.steady();
  request.headers.emplace_back("X-MBX-APIKEY", credentials.api_key);
  request.timeout = http.timeout;
  auto reply = co_await net::fetch(http.client, std::move(request));
  if (!reply) co_return fail(network_error_text(reply.failure()));
  boost::system::error_code ec;
  boost::json::value body = boost::json::parse(reply->body, ec);
  if (ec) co_return fail(network_error_text({net::Failure::other, {}}));
  const auto rest_time = clock.steady() - rest_start;

  if (trace) {
    // One write, so that lines of requests on other threads never interleave with it.
    const auto line =
        fmt::format("[order-latency] {}: sign {} \xC2\xB7 REST round-trip + parse {}\n", path,
                    duration_text(sign_time), duration_text(rest_time));
    std::fputs(line.c_str(), stderr);
  }
  if (reply->status < 200 || reply->status > 299) {
    co_return fail(rejection_text(reply->status, body));
  }
  co_return SignedReply{std::move(body), as_ms(sign_time), as_ms(rest_time)};
}

}  // namespace

boost::asio::awaitable<std::optional<std::int64_t>> binance_server_clock_offset(
    VenueHttp http, std::string rest_base, std::string path) {
  net::HttpRequest request;
  request.url = rest_base + (path.starts_with("/fapi/") ? "/fapi/v1/time" : "/api/v3/time");
  request.timeout = http.timeout;
  const std::int64_t sent = http.clock->wall_ms();
  auto reply = co_await net::fetch(http.client, std::move(request));
  const std::int64_t received = http.clock->wall_ms();
  if (!reply || reply->status != 200) co_return std::nullopt;
  const auto server_time = server_time_from_body(reply->body);
  if (!server_time) co_return std::nullopt;
  co_return clock_offset_ms(*server_time, sent, received);
}

std::string binance_sign(const VenueCredentials& credentials, const BinanceParams& params,
                         const Clock& clock) {
  return sign_at(credentials, params, clock.wall_ms());
}

namespace {

// `exchange`, and once more after a refusal for the request's timestamp (-1021), which the
// exchange answers before acting, so the second send cannot act twice.
boost::asio::awaitable<Result<boost::json::value>> exchange_once_more_if_stale(
    VenueHttp http, VenueCredentials credentials, std::string method, std::string path,
    BinanceParams params) {
  auto reply = co_await exchange(http, credentials, method, path, params);
  if (reply) co_return std::move(reply->value);
  if (reply.error().find(kStaleTimestamp) == std::string::npos) co_return fail(reply.error());
  // Under load the request may simply have arrived late, and a fresh signature is enough; a local
  // clock that drifted needs the exchange's time, which is read afresh. Without it the fresh
  // signature is still worth the one more try.
  const auto offset = co_await binance_server_clock_offset(http, credentials.rest_base, path);
  std::fputs(fmt::format("[binance] {} {}: timestamp refused, sending once more with the clock "
                         "offset {}\n",
                         method, path, offset ? fmt::format("{} ms", *offset) : "unread (0 ms)")
                 .c_str(),
             stderr);
  auto again = co_await exchange(std::move(http), std::move(credentials), std::move(method),
                                 std::move(path), std::move(params), offset.value_or(0));
  if (!again) co_return fail(again.error());
  co_return std::move(again->value);
}

}  // namespace

boost::asio::awaitable<Result<boost::json::value>> binance_signed_request(
    VenueHttp http, VenueCredentials credentials, std::string method, std::string path,
    BinanceParams params) {
  // Reads and cancels are sent once more after a refusal for their timestamp: a stop moved under
  // load must not fail on a late read of the open orders. A new order is the trader's click of a
  // moment and goes once; the protective ones have binance_send_protective.
  if (method != "POST") {
    co_return co_await exchange_once_more_if_stale(std::move(http), std::move(credentials),
                                                   std::move(method), std::move(path),
                                                   std::move(params));
  }
  auto reply = co_await exchange(std::move(http), std::move(credentials), std::move(method),
                                 std::move(path), std::move(params));
  if (!reply) co_return fail(reply.error());
  co_return std::move(reply->value);
}

boost::asio::awaitable<Result<boost::json::value>> binance_send_protective(
    VenueHttp http, VenueCredentials credentials, std::string path, BinanceParams params) {
  co_return co_await exchange_once_more_if_stale(std::move(http), std::move(credentials), "POST",
                                                 std::move(path), std::move(params));
}

boost::asio::awaitable<Result<SignedReply>> binance_signed_request_timed(
    VenueHttp http, VenueCredentials credentials, std::string method, std::string path,
    BinanceParams params) {
  co_return co_await exchange(std::move(http), std::move(credentials), std::move(method),
                              std::move(path), std::move(params));
}

std::string duration_text(std::chrono::nanoseconds duration) {
  struct Unit {
    std::int64_t ns;
    int digits;
    const char* name;
  };
  static constexpr Unit kUnits[] = {
      {1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\xC2\xB5s"}};
  const std::int64_t ns = std::max<std::int64_t>(0, duration.count());
  for (const auto& unit : kUnits) {
    if (ns < unit.ns) continue;
    std::string out = std::to_string(ns / unit.ns);
    if (const std::int64_t rest = ns % unit.ns; rest != 0) {
      std::string fraction = fmt::format("{:0{}}", rest, unit.digits);
      while (fraction.back() == '0') fraction.pop_back();
      out += '.';
      out += fraction;
    }
    return out + unit.name;
  }
  return std::to_string(ns) + "ns";
}

Status check_binance_symbol(std::string_view symbol) {
  return check_venue_symbol("binance", symbol);
}

Status check_binance_client_id(std::string_view id) {
  if (!id_in_charset(id, kMaxFuturesClientIdLength, ".:/_-")) {
    return fail(
        "binance: a client order id is 1 to 36 characters of letters, digits and . : / _ -");
  }
  return ok_status();
}

}  // namespace ht
