/*
 * Signs one request, sends it and judges the answer. bitget_request reads the clock once, has
 * bitget_sign compute the signature, awaits the fetch and passes the response to
 * bitget_check_response, which gives either the parsed document or an error text. The signed text
 * and the request itself are assembled separately from the same path, query and body, so a change
 * to one must be matched in the other.
 */
#include "exchange/bitget/rest.h"

#include <fmt/format.h>

#include "exchange/json_fields.h"
#include "exchange/order_params.h"
#include "exchange/venue_reply.h"
#include "net/await.h"
#include "net/coroutine_warnings.h"
#include "net/digest.h"

namespace ht {

std::string bitget_sign(std::string_view api_secret, std::uint64_t timestamp,
                        std::string_view method, std::string_view path, std::string_view query,
                        std::string_view body) {
  // The parts are joined without separators, so their order is the whole format: time 1000, GET,
  // /a and query b=1 sign the text 1000GET/a?b=1. An empty query adds no question mark.
  std::string prehash = std::to_string(timestamp);
  prehash += method;
  prehash += path;
  if (!query.empty()) {
    prehash += '?';
    prehash += query;
  }
  prehash += body;
  return net::base64(net::hmac_sha256(api_secret, prehash));
}

boost::asio::awaitable<Result<boost::json::value>> bitget_request(
    VenueHttp http, VenueCredentials credentials, std::string method, std::string path,
    std::string query, std::string body) {
  const std::uint64_t timestamp = now_ms(*http.clock);
  net::HttpRequest request;
  request.headers = {
      {"ACCESS-KEY", credentials.api_key},
      {"ACCESS-SIGN", bitget_sign(credentials.api_secret, timestamp, method, path, query, body)},
      {"ACCESS-TIMESTAMP", std::to_string(timestamp)},
      {"ACCESS-PASSPHRASE", credentials.passphrase},
      {"Content-Type", "application/json"}};
  // Method and body are moved only now, because the signature above still had to read them.
  request.method = std::move(method);
  request.url = credentials.rest_base + path;
  if (!query.empty()) request.url += "?" + query;
  request.body = std::move(body);
  request.timeout = http.timeout;
  auto reply = co_await net::fetch(http.client, std::move(request));
  // No detail: nothing of the request (its headers carry the key, the passphrase and the
  // signature) may reach an error text.
  if (!reply) co_return fail("network: request to Bitget failed");
  co_return bitget_check_response(*reply);
}

Result<boost::json::value> bitget_check_response(const net::HttpResponse& response) {
  auto reply = venue_reply_json("bitget", "wrong key/passphrase, or IP not whitelisted", response);
  if (!reply) return reply;
  const auto* code = json_member(*reply, "code");
  // A code that is a JSON number fails here, even zero, and shows as ? in the text below.
  if (code != nullptr && code->is_string() && code->get_string() == "00000") return reply;
  const auto* msg = json_member(*reply, "msg");
  return fail(fmt::format("bitget {}: {}",
                          code != nullptr && code->is_string()
                              ? std::string_view(code->get_string())
                              : std::string_view("?"),
                          msg != nullptr && msg->is_string() ? std::string_view(msg->get_string())
                                                             : std::string_view("unknown error")));
}

}  // namespace ht
