/*
 * Signs, sends and checks Bybit requests. bybit_get and bybit_post each read the clock once, sign
 * the exact payload they transmit and pass the request to the shared send, which awaits the reply,
 * has bybit_check_response judge it and masks the API key in a refusal. The two checks at the end
 * guard values that callers place in queries and bodies.
 */
#include "exchange/bybit/rest.h"

#include <fmt/format.h>

#include "exchange/json_fields.h"
#include "exchange/order_params.h"
#include "exchange/venue_checks.h"
#include "exchange/venue_errors.h"
#include "exchange/venue_reply.h"
#include "net/await.h"
#include "net/coroutine_warnings.h"
#include "net/digest.h"

namespace ht {
namespace {

// The message in check_bybit_link_id spells this number out by itself, so the two must change
// together.
constexpr std::size_t kMaxLinkIdLength = 36;

// The timestamp sent must be the one that was signed, so both come from the same argument. The
// payload has to match the transmitted query or body byte for byte, or Bybit refuses the
// signature.
net::HttpHeaders signed_headers(const VenueCredentials& credentials, std::uint64_t timestamp,
                                std::string_view payload) {
  return {
      {"X-BAPI-API-KEY", credentials.api_key},
      {"X-BAPI-TIMESTAMP", std::to_string(timestamp)},
      {"X-BAPI-RECV-WINDOW", std::string(kBybitRecvWindow)},
      {"X-BAPI-SIGN", bybit_sign(credentials.api_secret, timestamp, credentials.api_key, payload)}};
}

// The key is taken by value so that it outlives the wait; the request that carries it in its
// headers is moved away into the fetch.
boost::asio::awaitable<Result<boost::json::value>> send(VenueHttp http, net::HttpRequest request,
                                                        std::string api_key) {
  request.timeout = http.timeout;
  auto reply = co_await net::fetch(http.client, std::move(request));
  // Our own texts: the client's own description may name the host, and nothing of the request
  // (its headers carry the key and the signature) may reach an error text.
  if (!reply) co_return fail(network_error_text(reply.failure()));
  auto checked = bybit_check_response(*reply);
  // An empty key must leave here: an empty search text matches at every position, so the loop
  // below would insert stars without end.
  if (checked || api_key.empty()) co_return checked;
  // Bybit's signature refusal quotes the text that was signed, API key included: the key never
  // reaches a text the trader sees or a log keeps.
  std::string text = checked.error();
  // Every occurrence is replaced. With key abc, "1000abc5000" becomes "1000***5000", and the
  // search resumes 3 characters on, past the stars just written, so it never matches its own
  // output.
  for (auto at = text.find(api_key); at != std::string::npos; at = text.find(api_key, at + 3)) {
    text.replace(at, api_key.size(), "***");
  }
  co_return fail(std::move(text));
}

}  // namespace

std::string bybit_sign(std::string_view api_secret, std::uint64_t timestamp,
                       std::string_view api_key, std::string_view payload) {
  // Joined without separators in a fixed order: time 1000, key k and payload a=1 sign the text
  // 1000k50000a=1 only if the window were longer; with the window of 5000 it is 1000k5000a=1.
  std::string text = std::to_string(timestamp);
  text.reserve(text.size() + api_key.size() + kBybitRecvWindow.size() + payload.size());
  text += api_key;
  text += kBybitRecvWindow;
  text += payload;
  return net::hex_lower(net::hmac_sha256(api_secret, text));
}

boost::asio::awaitable<Result<boost::json::value>> bybit_get(VenueHttp http,
                                                             VenueCredentials credentials,
                                                             std::string path, std::string query) {
  const std::uint64_t timestamp = now_ms(*http.clock);
  net::HttpRequest request;
  request.method = "GET";
  request.url = credentials.rest_base + path;
  if (!query.empty()) request.url += "?" + query;
  // The query is signed without the question mark that joins it to the URL. The headers are made
  // before the key is moved out of the credentials on the next line.
  request.headers = signed_headers(credentials, timestamp, query);
  co_return co_await send(std::move(http), std::move(request), std::move(credentials.api_key));
}

boost::asio::awaitable<Result<boost::json::value>> bybit_post(VenueHttp http,
                                                              VenueCredentials credentials,
                                                              std::string path,
                                                              boost::json::object body) {
  const std::uint64_t timestamp = now_ms(*http.clock);
  net::HttpRequest request;
  request.method = "POST";
  request.url = credentials.rest_base + path;
  // The body is written to text once, and that same string is signed and sent; serialising it a
  // second time for the signature could let the two drift apart.
  request.body = sorted_json_text(body);
  request.headers = signed_headers(credentials, timestamp, request.body);
  request.headers.emplace_back("Content-Type", "application/json");
  co_return co_await send(std::move(http), std::move(request), std::move(credentials.api_key));
}

Result<boost::json::value> bybit_check_response(const net::HttpResponse& response) {
  auto reply = venue_reply_json("bybit", "wrong/revoked key, or IP not whitelisted", response);
  if (!reply) return reply;
  // Only a JSON integer is a code: "0" as a string is not success.
  const auto* code = json_member(*reply, "retCode");
  // A missing or non-integer code becomes -1, so a reply without a clear success counts as a
  // failure.
  const std::int64_t ret_code = code != nullptr && code->is_int64() ? code->get_int64() : -1;
  if (ret_code == 0) return reply;
  const auto* msg = json_member(*reply, "retMsg");
  return fail(fmt::format("bybit {}: {}", ret_code,
                          msg != nullptr && msg->is_string() ? std::string_view(msg->get_string())
                                                             : std::string_view("unknown error")));
}

Status check_bybit_symbol(std::string_view symbol) { return check_venue_symbol("bybit", symbol); }

Status check_bybit_link_id(std::string_view id) {
  if (!id_in_charset(id, kMaxLinkIdLength, "_-")) {
    return fail("bybit: an order link id is 1 to 36 characters of letters, digits, _ and -");
  }
  return ok_status();
}

}  // namespace ht
