/*
 * Builds, signs and sends one OKX call and judges its reply. okx_request reads the time once, has
 * okx_sign hash it with the method, path and body, and sends the result as headers through
 * net::fetch. A reply that arrives goes to okx_check_response, which yields the parsed document or
 * a failure text. The strings that were signed must be exactly those sent, so none of them may
 * change after signing.
 */
#include "exchange/okx/rest.h"

#include <fmt/format.h>

#include <chrono>
#include <initializer_list>

#include "exchange/json_fields.h"
#include "exchange/venue_reply.h"
#include "net/await.h"
#include "net/coroutine_warnings.h"
#include "net/digest.h"

namespace ht {
namespace {

// The first member that is a non-empty JSON string.
std::string_view first_text(std::initializer_list<const boost::json::value*> members) {
  // Null entries are skipped, so look-up results can be passed in unchecked. The view returned for
  // a member points into the JSON document and holds only while that document lives.
  for (const auto* m : members) {
    if (m != nullptr && m->is_string() && !m->get_string().empty()) return m->get_string();
  }
  return "unknown error";
}

}  // namespace

std::string okx_timestamp(const Clock& clock) {
  using namespace std::chrono;
  const sys_time<milliseconds> now{milliseconds(clock.wall_ms())};
  // floor rounds toward the past, so the time of day stays non-negative even before the epoch;
  // 3661005 ms gives day 0 and 01:01:01.005.
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

std::string okx_sign(std::string_view api_secret, std::string_view timestamp,
                     std::string_view method, std::string_view path, std::string_view body) {
  std::string prehash;
  prehash.reserve(timestamp.size() + method.size() + path.size() + body.size());
  prehash += timestamp;
  prehash += method;
  prehash += path;
  prehash += body;
  return net::base64(net::hmac_sha256(api_secret, prehash));
}

boost::asio::awaitable<Result<boost::json::value>> okx_request(VenueHttp http,
                                                               VenueCredentials credentials,
                                                               std::string method, std::string path,
                                                               std::string body) {
  // One reading serves both the signature and the timestamp header; two readings could differ by a
  // millisecond, and the signature would no longer match.
  const std::string timestamp = okx_timestamp(*http.clock);
  net::HttpRequest request;
  // The signature has to be computed before the moves below, because it still reads method and
  // body.
  request.headers = {
      {"OK-ACCESS-KEY", credentials.api_key},
      {"OK-ACCESS-SIGN", okx_sign(credentials.api_secret, timestamp, method, path, body)},
      {"OK-ACCESS-TIMESTAMP", timestamp},
      {"OK-ACCESS-PASSPHRASE", credentials.passphrase},
      {"Content-Type", "application/json"}};
  if (credentials.demo) request.headers.emplace_back("x-simulated-trading", "1");
  request.method = std::move(method);
  request.url = credentials.rest_base + path;
  request.body = std::move(body);
  request.timeout = http.timeout;
  auto reply = co_await net::fetch(http.client, std::move(request));
  // No detail: the client's own description would name the host, and nothing of the request
  // (its headers carry the key, the passphrase and the signature) may reach an error text.
  if (!reply) co_return fail("network: request to OKX failed");
  co_return okx_check_response(*reply);
}

Result<boost::json::value> okx_check_response(const net::HttpResponse& response) {
  auto reply = venue_reply_json("okx", "wrong key/passphrase, or IP not whitelisted", response);
  if (!reply) return reply;
  const auto* code = json_member(*reply, "code");
  // Only the string "0" passes; a numeric 0 or a missing code falls through to the failure text.
  if (code != nullptr && code->is_string() && code->get_string() == "0") return reply;
  // The first row's sMsg is preferred to the general msg: code "1" with sMsg "Too small" and msg
  // "Failed" gives "okx 1: Too small".
  const auto* data = json_member(*reply, "data");
  const boost::json::value* detail = nullptr;
  if (data != nullptr && data->is_array() && !data->get_array().empty()) {
    detail = json_member(data->get_array().front(), "sMsg");
  }
  return fail(fmt::format("okx {}: {}",
                          code != nullptr && code->is_string()
                              ? std::string_view(code->get_string())
                              : std::string_view("?"),
                          first_text({detail, json_member(*reply, "msg")})));
}

}  // namespace ht
