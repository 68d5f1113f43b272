/*
 * Each public call first settles which venue is meant, then fetches the keys and an HTTP handle,
 * and only then sends the venue's request; the first step to fail ends the call with its own
 * error. Binance futures goes through the two helpers below, which fetch their own keys and parse
 * the leverage out of the reply with a strict reader. Bybit, OKX and Bitget share one key look-up
 * and leave the reply to their endpoint functions. The margin mode takes no venue and goes
 * straight to Binance.
 */
#include "trade/leverage.h"

#include <boost/json/value.hpp>
#include <charconv>
#include <limits>

#include "exchange/binance/orders.h"
#include "exchange/binance/rest.h"
#include "exchange/bitget/endpoints.h"
#include "exchange/bybit/endpoints.h"
#include "exchange/json_fields.h"
#include "exchange/okx/endpoints.h"
#include "net/coroutine_warnings.h"
#include "trade/trade_state.h"
#include "trade/venue_choice.h"
#include "trade/venue_keys.h"

namespace ht {
namespace {

namespace bj = boost::json;

// Binance's positionRisk leverage: an optional "+" and decimal digits only, within 32 bits.
std::optional<std::uint32_t> parse_leverage_text(std::string_view text) {
  // std::from_chars accepts no leading plus, so one is removed here. A second one, as in "++5", is
  // caught by the digit loop.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Turns away a sign, a blank or a decimal point anywhere in the text: "20" passes, while "20.0"
  // and "-5" do not.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  // With digits alone left, what can still fail is the size: "4294967295" is read, "4294967296" is
  // reported as out of range and gives none.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The "leverage" of Binance's reply to a change. Only a JSON integer counts: a text, a fraction
// or a value outside 32 bits unsigned (which no leverage can be) is not a leverage.
std::optional<std::uint32_t> reported_leverage(const bj::value& reply) {
  const bj::value* field = json_member(reply, "leverage");
  // Boost.JSON holds 20 as an int64 but 20.0 as a double, and an integer too large for int64 as a
  // uint64, so this one test refuses both of the latter.
  if (field == nullptr || !field->is_int64()) return std::nullopt;
  const std::int64_t value = field->get_int64();
  // The range is checked before the cast, which would otherwise wrap: 4294967296 would become 0.
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// The answer is taken from the exchange's reply and not from `leverage`, so the caller learns the
// value in force even if it differs from the one requested.
boost::asio::awaitable<Result<std::uint32_t>> set_binance_leverage(TradeState& trade,
                                                                   std::string symbol,
                                                                   std::uint32_t leverage) {
  auto credentials = binance_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  // Checked after the keys but before the HTTP handle is taken, so a malformed symbol costs no
  // request, and missing keys are reported ahead of it.
  if (auto s = check_binance_symbol(symbol); !s) co_return fail(s.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  BinanceParams params{{"symbol", std::move(symbol)}, {"leverage", std::to_string(leverage)}};
  auto reply = co_await binance_signed_request(std::move(*http), std::move(*credentials), "POST",
                                               "/fapi/v1/leverage", std::move(params));
  if (!reply) co_return fail(reply.error());
  const auto reported = reported_leverage(*reply);
  // The request itself has succeeded by now, so this error does not mean that the old leverage
  // still applies.
  if (!reported) co_return fail("bad leverage response");
  co_return *reported;
}

boost::asio::awaitable<Result<std::uint32_t>> get_binance_leverage(TradeState& trade,
                                                                   std::string symbol) {
  auto credentials = binance_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  auto rows =
      co_await binance_position_risk(std::move(*http), std::move(*credentials), std::move(symbol));
  if (!rows) co_return fail(rows.error());
  // Must come before front(), which is undefined on an empty list.
  if (rows->empty()) co_return fail("no positionRisk row for symbol");
  const bj::value* field = json_member(rows->front(), "leverage");
  // A missing field, a JSON number and an unreadable text all end as no value, and so in the same
  // error below.
  const auto value = field != nullptr && field->is_string()
                         ? parse_leverage_text(field->get_string())
                         : std::nullopt;
  if (!value) co_return fail("bad leverage field");
  co_return *value;
}

}  // namespace

// The venue name decides the whole path, and the two Binance names are handled before the shared
// part because neither uses contract_venue_credentials.
boost::asio::awaitable<Result<std::uint32_t>> set_leverage(TradeState& trade, std::string symbol,
                                                           std::uint32_t leverage,
                                                           std::optional<std::string> venue) {
  auto name = trading_venue(venue);
  if (!name) co_return fail(name.error());
  if (*name == "binance-spot") co_return fail("spot has no leverage");
  if (*name == "binance")
    co_return co_await set_binance_leverage(trade, std::move(symbol), leverage);

  // From here on the steps are common to the three remaining venues. The handle and the keys are
  // moved into whichever single request follows, so neither may be used after it.
  auto credentials = contract_venue_credentials(trade, *name);
  if (!credentials) co_return fail(credentials.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  if (*name == "bybit") {
    auto set = co_await bybit_set_leverage(std::move(*http), std::move(*credentials),
                                           std::move(symbol), leverage);
    if (!set) co_return fail(set.error());
    co_return leverage;
  }
  // OKX and Bitget answer the requested value; their replies say nothing more.
  if (*name == "okx") {
    auto set = co_await okx_set_leverage(std::move(*http), std::move(*credentials),
                                         std::move(symbol), leverage);
    if (!set) co_return fail(set.error());
    co_return leverage;
  }
  // Reached by elimination, without comparing the name: a venue newly let through by trading_venue
  // needs its own branch above, or its orders for a change would go to Bitget.
  auto set = co_await bitget_set_leverage(std::move(*http), std::move(*credentials),
                                          std::move(symbol), leverage);
  if (!set) co_return fail(set.error());
  co_return leverage;
}

boost::asio::awaitable<Result<std::uint32_t>> get_leverage(TradeState& trade, std::string symbol,
                                                           std::optional<std::string> venue) {
  auto name = trading_venue(venue);
  if (!name) co_return fail(name.error());
  // Spot positions are not margined here, so 1 is a fixed answer.
  if (*name == "binance-spot") co_return std::uint32_t{1};
  if (*name == "binance") co_return co_await get_binance_leverage(trade, std::move(symbol));

  auto credentials = contract_venue_credentials(trade, *name);
  if (!credentials) co_return fail(credentials.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  // Unlike the setter, these branches pass the endpoint's result on whole, value or error.
  if (*name == "okx") {
    co_return co_await okx_get_leverage(std::move(*http), std::move(*credentials),
                                        std::move(symbol));
  }
  if (*name == "bybit") {
    co_return co_await bybit_leverage(std::move(*http), std::move(*credentials), std::move(symbol));
  }
  // The remaining name is again taken to be Bitget without a comparison.
  co_return co_await bitget_get_leverage(std::move(*http), std::move(*credentials),
                                         std::move(symbol));
}

boost::asio::awaitable<Status> set_margin_type(TradeState& trade, std::string symbol,
                                               bool isolated) {
  auto credentials = binance_credentials(trade);
  if (!credentials) co_return fail(credentials.error());
  if (auto s = check_binance_symbol(symbol); !s) co_return fail(s.error());
  auto http = trade_venue_http(trade);
  if (!http) co_return fail(http.error());
  BinanceParams params{{"symbol", std::move(symbol)},
                       {"marginType", isolated ? "ISOLATED" : "CROSSED"}};
  auto reply = co_await binance_signed_request(std::move(*http), std::move(*credentials), "POST",
                                               "/fapi/v1/marginType", std::move(params));
  // The exchange's code is looked for inside the error text, so the helper must keep it there. An
  // error carrying -4046 falls through to success; any other is passed on as it came.
  if (!reply && reply.error().find("-4046") == std::string::npos) co_return fail(reply.error());
  co_return ok_status();
}

}  // namespace ht
