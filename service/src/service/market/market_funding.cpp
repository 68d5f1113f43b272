/*
 * Answers a symbol's funding from a short-lived cache or, failing that, from the venue's premium
 * index. A miss sends an asynchronous request whose callback converts the body, keeps a usable
 * result and replies. Results are kept as serialized JSON text, so a hit is answered without
 * parsing or building anything again. The mutex guards the cache and is not held while the venue
 * is being asked.
 */
#include "service/market/market_funding.h"

#include <boost/json.hpp>

#include "net/url_parts.h"
#include "service/http/json_reply.h"
#include "service/http/market_symbol.h"
#include "service/market/venue_numbers.h"

namespace ht::service {
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kMarkFundingPrefix = "/market/funding/";
// The venue moves the mark price every few seconds and the pages poll every 20 s.
constexpr auto kKeepFor = 5s;
// Symbols kept at once: beyond this the expired answers go, and if none has, all of them.
constexpr std::size_t kMaxKept = 1000;

// The funding member from a premium-index answer: null unless the mark price is above 0.
json::value funding_of(const json::value& body) {
  const auto* row = body.if_object();
  if (!row) return nullptr;
  const auto mark = venue_number(*row, "markPrice");
  if (!mark || !(*mark > 0)) return nullptr;
  // Only the mark price is essential; a rate or index price that cannot be read becomes 0.
  json::object funding{{"rate", venue_number(*row, "lastFundingRate").value_or(0)},
                       {"markPrice", *mark},
                       {"indexPrice", venue_number(*row, "indexPrice").value_or(0)}};
  const auto* next = row->if_contains("nextFundingTime");
  // A time sent as a string or left out becomes 0.
  funding["nextFundingTime"] = next && next->is_int64() ? next->as_int64() : 0;
  return funding;
}

// The funding text is inserted unquoted, so it must already be valid JSON: a serialized object or
// the word null.
net::ServerResponse funding_reply(const std::string& symbol, std::string_view funding) {
  return net::ServerResponse{200,
                             "application/json",
                             {},
                             "{\"symbol\":" + json::serialize(json::string(symbol)) +
                                 ",\"funding\":" + std::string(funding) + "}"};
}

}  // namespace

bool MarketFunding::owns(std::string_view path) { return path.starts_with(kMarkFundingPrefix); }

void MarketFunding::answer(std::string_view path, std::function<void(net::ServerResponse)> send) {
  const auto symbol = net::form_decode(path.substr(kMarkFundingPrefix.size()));
  if (!market_symbol(symbol)) {
    return send(error_reply(400, kMarketSymbolRule));
  }
  {
    std::lock_guard lock(mutex_);
    const auto it = kept_.find(symbol);
    if (it != kept_.end() && clock_.steady() - it->second.at < kKeepFor) {
      return send(funding_reply(symbol, it->second.funding));
    }
  }
  net::HttpRequest request;
  // The symbol goes into the address unescaped, which depends on the market_symbol check above.
  request.url = rest_origin_ + "/fapi/v1/premiumIndex?symbol=" + symbol;
  request.timeout = 10s;
  http_.request(std::move(request),
                [this, symbol, send = std::move(send)](net::NetResult<net::HttpResponse> answer) {
                  // A failed request still replies with status 200 and funding null, so the pages
                  // see one shape of answer.
                  if (!answer || answer->status != 200) return send(funding_reply(symbol, "null"));
                  boost::system::error_code ec;
                  const auto body = json::parse(answer->body, ec);
                  auto funding = json::serialize(ec ? json::value(nullptr) : funding_of(body));
                  // A null is not kept, so the next poll asks the venue again instead of repeating
                  // a failure for five seconds.
                  if (funding != "null") keep(symbol, funding);
                  send(funding_reply(symbol, funding));
                });
}

void MarketFunding::keep(const std::string& symbol, std::string funding) {
  std::lock_guard lock(mutex_);
  const auto now = clock_.steady();
  // Replacing a symbol already kept does not grow the map, so only a new one triggers the
  // clean-up. With 1000 fresh entries nothing expires, the map is emptied, and the new symbol
  // starts it again.
  if (kept_.size() >= kMaxKept && !kept_.contains(symbol)) {
    std::erase_if(kept_, [now](const auto& entry) { return now - entry.second.at >= kKeepFor; });
    if (kept_.size() >= kMaxKept) kept_.clear();
  }
  kept_[symbol] = Kept{std::move(funding), now};
}

}  // namespace ht::service
