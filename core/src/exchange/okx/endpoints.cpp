/*
 * Builds OKX requests from checked arguments, sends them through okx_request and turns the replies
 * into records. Operations that take a symbol check it before the first request, translate it with
 * okx_inst_id, go through get or post, and read the reply's rows with data_rows. Errors travel
 * back as failed results. Two operations build on others: okx_keep_one_protection ends in
 * okx_modify_tpsl, and okx_flatten starts with okx_cancel_all. Nothing is remembered between
 * calls; arguments are taken by value so that each coroutine owns them while it is suspended.
 */
#include "exchange/okx/endpoints.h"

#include <fmt/format.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <span>

#include "exchange/json_fields.h"
#include "exchange/venue_checks.h"
#include "exchange/venue_reply.h"
#include "exchange/venue_rows.h"
#include "exchange/venue_symbols.h"
#include "exchange/wire_number.h"
#include "net/coroutine_warnings.h"

namespace ht {
namespace {

namespace bj = boost::json;

// The error text in check_okx_client_id spells this number out, so the two must change together.
constexpr std::size_t kMaxOkxClientIdLength = 32;
// Serves both as the limit asked for and as the test for a full page in okx_closed_positions; if
// the two differed, paging would stop early or ask for a page too many.
constexpr std::size_t kHistoryPage = 100;
// A day's closed positions in pages of 100; a bound so that a venue that keeps answering full
// pages cannot keep the snapshot waiting.
constexpr int kMaxHistoryPages = 20;

// The span borrows from `reply`, so callers keep the reply in a local for as long as they use the
// rows. A missing or mistyped "data" gives an empty span, the same as an empty list; each caller
// decides whether that is a failure.
std::span<const bj::value> data_rows(const bj::value& reply) {
  const auto* data = json_member(reply, "data");
  if (data == nullptr || !data->is_array()) return {};
  return {data->get_array().data(), data->get_array().size()};
}

boost::asio::awaitable<Result<bj::value>> get(VenueHttp http, VenueCredentials credentials,
                                              std::string path) {
  co_return co_await okx_request(std::move(http), std::move(credentials), "GET", std::move(path),
                                 "");
}

// `body` is any JSON value because the batch cancels send an array where the other calls send an
// object. It is turned into text once, here, and okx_request receives that text.
boost::asio::awaitable<Result<bj::value>> post(VenueHttp http, VenueCredentials credentials,
                                               std::string path, bj::value body) {
  co_return co_await okx_request(std::move(http), std::move(credentials), "POST", std::move(path),
                                 sorted_json_text(body));
}

// Shared by okx_cancel_all and okx_open_orders, so the orders cancelled are picked by the same
// query as the orders shown.
std::string pending_path(std::string_view inst_id) {
  return fmt::format("/api/v5/trade/orders-pending?instType=SWAP&instId={}", inst_id);
}

// The neutral symbol of a swap instrument id (BTC-USDT-SWAP → BTCUSDT).
std::string symbol_of(std::string_view inst_id) {
  std::string out(inst_id);
  constexpr std::string_view kSwap = "-USDT-SWAP";
  // Each replacement shortens the text by six characters, so the loop ends. An id without
  // "-USDT-SWAP" comes back unchanged, for example BTC-USD-SWAP.
  for (auto at = out.find(kSwap); at != std::string::npos; at = out.find(kSwap)) {
    out.replace(at, kSwap.size(), "USDT");
  }
  return out;
}

}  // namespace

// The first failed check ends the call before a request is made. The side and order type are
// passed on as given, so the caller must supply the venue's own words, and the venue's reply is
// returned unread.
boost::asio::awaitable<Result<bj::value>> okx_place_order(VenueHttp http,
                                                          VenueCredentials credentials,
                                                          OkxOrder order) {
  if (auto s = check_venue_symbol("okx", order.symbol); !s) co_return fail(s.error());
  if (auto s = check_okx_client_id(order.client_order_id); !s) co_return fail(s.error());
  if (auto s = check_finite("okx", {{"size", order.size},
                                    {"price", order.price},
                                    {"stop-loss price", order.stop_loss},
                                    {"take-profit price", order.take_profit}});
      !s) {
    co_return fail(s.error());
  }
  bj::object body{{"instId", okx_inst_id(order.symbol)},
                  {"tdMode", "cross"},
                  {"side", order.side},
                  {"ordType", order.ord_type},
                  {"sz", wire_number(order.size)},
                  {"clOrdId", order.client_order_id}};
  // The test is for presence, not for the amount: a market order must leave the price unset, since
  // an optional holding 0 would still be sent. The same goes for the stop-loss and take-profit
  // below.
  if (order.price) body["px"] = wire_number(*order.price);
  if (order.reduce_only) body["reduceOnly"] = true;
  // Both legs share one attached object. With a stop at 95 and no target it carries just the three
  // "sl" fields, and with neither the member is left out of the body altogether.
  if (order.stop_loss || order.take_profit) {
    bj::object attached;
    if (order.stop_loss) {
      attached["slTriggerPx"] = wire_number(*order.stop_loss);
      // An order price of "-1" asks for a market order once the trigger is reached.
      attached["slOrdPx"] = "-1";
      attached["slTriggerPxType"] = "last";
    }
    if (order.take_profit) {
      attached["tpTriggerPx"] = wire_number(*order.take_profit);
      attached["tpOrdPx"] = "-1";
      attached["tpTriggerPxType"] = "last";
    }
    body["attachAlgoOrds"] = bj::array{std::move(attached)};
  }
  co_return co_await post(std::move(http), std::move(credentials), "/api/v5/trade/order",
                          std::move(body));
}

boost::asio::awaitable<Result<bj::value>> okx_cancel_order(VenueHttp http,
                                                           VenueCredentials credentials,
                                                           std::string symbol,
                                                           std::string client_order_id) {
  if (auto s = check_venue_symbol("okx", symbol); !s) co_return fail(s.error());
  if (auto s = check_okx_client_id(client_order_id); !s) co_return fail(s.error());
  bj::object body{{"clOrdId", client_order_id}, {"instId", okx_inst_id(symbol)}};
  co_return co_await post(std::move(http), std::move(credentials), "/api/v5/trade/cancel-order",
                          std::move(body));
}

boost::asio::awaitable<Result<bj::value>> okx_cancel_all(VenueHttp http,
                                                         VenueCredentials credentials,
                                                         std::string symbol) {
  if (auto s = check_venue_symbol("okx", symbol); !s) co_return fail(s.error());
  const std::string inst_id = okx_inst_id(symbol);
  // http and credentials are copied here because the cancel request below still needs them; the
  // last use moves them.
  auto pending = co_await get(http, credentials, pending_path(inst_id));
  if (!pending) co_return fail(pending.error());
  bj::array orders;
  for (const auto& row : data_rows(*pending)) {
    const auto* id = json_member(row, "ordId");
    // A row without a text order id cannot be named in the batch, so it is passed over instead of
    // failing the other cancels.
    if (id == nullptr || !id->is_string()) continue;
    // The venue's own order id is used, so orders that carry no client order id are reached too.
    orders.push_back(bj::object{{"instId", inst_id}, {"ordId", id->get_string()}});
  }
  // With nothing to cancel the second request is saved. The reply made up here has the "data"
  // array of a venue reply, so callers can read both alike.
  if (orders.empty()) co_return bj::value(bj::object{{"data", bj::array{}}});
  co_return co_await post(std::move(http), std::move(credentials),
                          "/api/v5/trade/cancel-batch-orders", std::move(orders));
}

boost::asio::awaitable<Result<bj::value>> okx_modify_tpsl(VenueHttp http,
                                                          VenueCredentials credentials,
                                                          std::string symbol,
                                                          std::optional<double> stop_loss,
                                                          std::optional<double> take_profit) {
  if (auto s = check_venue_symbol("okx", symbol); !s) co_return fail(s.error());
  if (auto s =
          check_finite("okx", {{"stop-loss price", stop_loss}, {"take-profit price", take_profit}});
      !s) {
    co_return fail(s.error());
  }
  const std::string inst_id = okx_inst_id(symbol);
  // The stop attached to an entry is a "conditional" algo order when it came alone and an "oco"
  // one with a target: both kinds are the position's protection. Without this list the old stop
  // could not be cancelled, so nothing new is placed.
  auto old = co_await get(
      http, credentials,
      fmt::format(
          "/api/v5/trade/orders-algo-pending?instType=SWAP&instId={}&ordType=conditional,oco",
          inst_id));
  if (!old) co_return fail(old.error());
  // OKX closes a net (one-way) position with closeFraction only as a reduce-only order.
  bj::object body{{"instId", inst_id},
                  {"tdMode", "cross"},
                  {"ordType", "oco"},
                  {"closeFraction", "1"},
                  {"reduceOnly", true}};
  // A leg left unset is simply absent from the new order. It is not copied from the old ones here;
  // okx_keep_one_protection fills such gaps before it calls this.
  if (stop_loss) {
    body["slTriggerPx"] = wire_number(*stop_loss);
    body["slOrdPx"] = "-1";
  }
  if (take_profit) {
    body["tpTriggerPx"] = wire_number(*take_profit);
    body["tpOrdPx"] = "-1";
  }
  // Placing comes before cancelling so that the position is not left without a stop in between.
  // For a short while the old and the new orders are both pending.
  auto placed = co_await post(http, credentials, "/api/v5/trade/order-algo", std::move(body));
  // A refusal returns here, before the cancel, and the old protection stays in force.
  if (!placed) co_return placed;
  bj::array cancel;
  // `old` was listed before the new order was placed, so the new one cannot be among the ids
  // collected here. Listing again at this point would cancel the protection just set.
  for (const auto& row : data_rows(*old)) {
    const auto* id = json_member(row, "algoId");
    if (id == nullptr || !id->is_string()) continue;
    cancel.push_back(bj::object{{"algoId", id->get_string()}, {"instId", inst_id}});
  }
  if (!cancel.empty()) {
    // The outcome is dropped because the new protection already stands and its reply is what the
    // caller needs. A success from this function therefore means the new order was accepted, not
    // that the old ones are gone.
    auto ignored = co_await post(std::move(http), std::move(credentials),
                                 "/api/v5/trade/cancel-algos", std::move(cancel));
    (void)ignored;
  }
  co_return placed;
}

boost::asio::awaitable<Status> okx_keep_one_protection(VenueHttp http, VenueCredentials credentials,
                                                       std::string symbol,
                                                       std::optional<double> stop_loss,
                                                       std::optional<double> take_profit) {
  // The prices are not checked here: okx_modify_tpsl does that, and with one or no pending order
  // they are not used at all.
  if (auto s = check_venue_symbol("okx", symbol); !s) co_return fail(s.error());
  auto pending = co_await get(
      http, credentials,
      fmt::format(
          "/api/v5/trade/orders-algo-pending?instType=SWAP&instId={}&ordType=conditional,oco",
          okx_inst_id(symbol)));
  if (!pending) co_return fail(pending.error());
  const auto rows = data_rows(*pending);
  if (rows.size() <= 1) co_return ok_status();
  // The newest pending order's price of the kind: the one the trader set last.
  const auto resting = [&](std::string_view field) -> std::optional<double> {
    std::optional<double> newest;
    // Starting below 0 lets a row without a readable cTime, which counts as time 0, still supply a
    // price when no dated row has one.
    double newest_time = -1;
    for (const auto& row : rows) {
      const auto* trigger = json_member(row, field);
      if (trigger == nullptr || !trigger->is_string()) continue;
      const auto price = parse_decimal_text(trigger->get_string());
      // Written as a negation so that NaN is refused along with zero and negative prices. An empty
      // trigger text does not parse and is skipped too, so a row lacking this leg cannot hide an
      // older row that has it.
      if (!price || !(*price > 0)) continue;
      const auto* created = json_member(row, "cTime");
      const double time = created != nullptr && created->is_string()
                              ? parse_decimal_text(created->get_string()).value_or(0)
                              : 0;
      // On equal times the later row in the list wins.
      if (time >= newest_time) {
        newest = price;
        newest_time = time;
      }
    }
    return newest;
  };
  // A price given by the caller wins, and each missing leg is looked up on its own. Say the
  // pending orders are one from time 1000 with stop 90 and target 120, and one from time 2000 with
  // just a stop at 95: with nothing given, the result is stop 95 and target 120, taken from
  // different rows.
  if (!stop_loss) stop_loss = resting("slTriggerPx");
  if (!take_profit) take_profit = resting("tpTriggerPx");
  // okx_modify_tpsl lists the pending orders again for itself, so its cancel covers what is
  // pending then, not the rows read above.
  auto replaced = co_await okx_modify_tpsl(std::move(http), std::move(credentials),
                                           std::move(symbol), stop_loss, take_profit);
  if (!replaced) co_return fail(replaced.error());
  co_return ok_status();
}

boost::asio::awaitable<Result<std::uint32_t>> okx_get_leverage(VenueHttp http,
                                                               VenueCredentials credentials,
                                                               std::string symbol) {
  if (auto s = check_venue_symbol("okx", symbol); !s) co_return fail(s.error());
  auto reply = co_await get(
      std::move(http), std::move(credentials),
      fmt::format("/api/v5/account/leverage-info?instId={}&mgnMode=cross", okx_inst_id(symbol)));
  if (!reply) co_return fail(reply.error());
  const auto rows = data_rows(*reply);
  // No row at all is a failure, unlike a row with an unreadable lever, which is answered with 1
  // below.
  if (rows.empty()) co_return fail("okx: no leverage data");
  // "2.5" becomes 3. A missing or unparsable lever gives 0 and the text "nan" gives NaN; the
  // negated comparison below catches both.
  const double lever = std::round(json_text_f64(json_member(rows.front(), "lever")));
  // An unreadable lever (NaN included) reads as the least leverage, 1.
  if (!(lever >= 1)) co_return std::uint32_t{1};
  // Converting a double that does not fit is undefined behaviour in C++, so large values and
  // infinity are capped before the cast.
  if (lever >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    co_return std::numeric_limits<std::uint32_t>::max();
  }
  co_return static_cast<std::uint32_t>(lever);
}

boost::asio::awaitable<Result<bj::value>> okx_set_leverage(VenueHttp http,
                                                           VenueCredentials credentials,
                                                           std::string symbol,
                                                           std::uint32_t leverage) {
  if (auto s = check_venue_symbol("okx", symbol); !s) co_return fail(s.error());
  // The leverage goes out as text and for cross margin, the same mode okx_get_leverage asks about;
  // changing one without the other would set one leverage and read another. The number itself is
  // not bounded here.
  bj::object body{
      {"instId", okx_inst_id(symbol)}, {"lever", std::to_string(leverage)}, {"mgnMode", "cross"}};
  co_return co_await post(std::move(http), std::move(credentials), "/api/v5/account/set-leverage",
                          std::move(body));
}

boost::asio::awaitable<Result<PositionUpdateFrame>> okx_position(VenueHttp http,
                                                                 VenueCredentials credentials,
                                                                 std::string symbol,
                                                                 double contract_value) {
  if (auto s = check_venue_symbol("okx", symbol); !s) co_return fail(s.error());
  auto reply = co_await get(
      std::move(http), std::move(credentials),
      fmt::format("/api/v5/account/positions?instType=SWAP&instId={}", okx_inst_id(symbol)));
  if (!reply) co_return fail(reply.error());
  // An empty list is not treated as an error: it reaches fold_okx_positions as an empty span. Only
  // a failed request fails the call.
  co_return fold_okx_positions(data_rows(*reply), symbol, contract_value);
}

boost::asio::awaitable<Result<std::vector<OpenOrder>>> okx_open_orders(VenueHttp http,
                                                                       VenueCredentials credentials,
                                                                       std::string symbol,
                                                                       double contract_value) {
  if (auto s = check_venue_symbol("okx", symbol); !s) co_return fail(s.error());
  auto reply =
      co_await get(std::move(http), std::move(credentials), pending_path(okx_inst_id(symbol)));
  if (!reply) co_return fail(reply.error());
  // The lambda borrows `symbol` and `contract_value` from this coroutine, which is alive until the
  // rows have been converted.
  co_return map_rows(data_rows(*reply), [&](const bj::value& row) {
    return okx_order_row(row, symbol, contract_value);
  });
}

boost::asio::awaitable<Result<OpenOrder>> okx_order(VenueHttp http, VenueCredentials credentials,
                                                    std::string symbol, std::string client_order_id,
                                                    double contract_value) {
  if (auto s = check_venue_symbol("okx", symbol); !s) co_return fail(s.error());
  // Besides sparing a useless request, the check keeps the id to letters and digits, so it can go
  // into the query string without escaping.
  if (auto s = check_okx_client_id(client_order_id); !s) co_return fail(s.error());
  auto reply = co_await get(std::move(http), std::move(credentials),
                            fmt::format("/api/v5/trade/order?instId={}&clOrdId={}",
                                        okx_inst_id(symbol), client_order_id));
  if (!reply) co_return fail(reply.error());
  const auto rows = data_rows(*reply);
  // An empty list means the venue has no such order, and the caller gets a failure rather than a
  // blank record.
  if (rows.empty()) co_return fail(fmt::format("order {} not found", client_order_id));
  co_return okx_order_row(rows.front(), symbol, contract_value);
}

boost::asio::awaitable<Result<double>> okx_usdt_balance(VenueHttp http,
                                                        VenueCredentials credentials) {
  auto reply =
      co_await get(std::move(http), std::move(credentials), "/api/v5/account/balance?ccy=USDT");
  if (!reply) co_return fail(reply.error());
  const auto rows = data_rows(*reply);
  // The currencies sit one level down, in the "details" array of the first row. No row, no such
  // member and a member of another type all end in the same failure below.
  const auto* details = rows.empty() ? nullptr : json_member(rows.front(), "details");
  if (details == nullptr || !details->is_array())
    co_return fail("unexpected balance response shape");
  for (const auto& entry : details->get_array()) {
    const auto* ccy = json_member(entry, "ccy");
    // The entry is matched by currency although the query already asks for USDT, so another
    // currency's amount cannot be taken for it.
    if (ccy == nullptr || !ccy->is_string() || ccy->get_string() != "USDT") continue;
    const auto* avail = json_member(entry, "availBal");
    const auto value = avail != nullptr && avail->is_string()
                           ? parse_decimal_text(avail->get_string())
                           : std::nullopt;
    // json_text_f64 is avoided on purpose here: its 0 for unreadable text would look like an empty
    // account. A real "0" is returned as a success.
    if (!value) co_return fail("bad availBal field");
    co_return *value;
  }
  co_return fail("no USDT balance entry");
}

// Works in two passes: first it collects the raw rows page by page, then it converts them, so that
// each instrument's specification is fetched once per call however many pages its rows are spread
// over.
boost::asio::awaitable<Result<std::vector<VenueClosedTrade>>> okx_closed_positions(
    VenueHttp http, VenueCredentials credentials, SpecOrigins origins, std::int64_t start_ms) {
  std::vector<bj::value> rows;
  std::optional<std::int64_t> older_than;
  for (int page = 0; page < kMaxHistoryPages; ++page) {
    std::string path =
        fmt::format("/api/v5/account/positions-history?instType=SWAP&limit={}", kHistoryPage);
    // "after": records earlier than the given uTime, which is the way to older pages.
    if (older_than) path += fmt::format("&after={}", *older_than);
    auto reply = co_await get(http, credentials, std::move(path));
    // One failed page fails the whole call; the rows gathered so far are not returned as if they
    // were the full list.
    if (!reply) co_return fail(reply.error());
    const auto page_rows = data_rows(*reply);
    std::optional<std::int64_t> oldest;
    for (const auto& row : page_rows) {
      // A row without a readable uTime counts as time 0. With a positive `start_ms` it is left out
      // and, being the oldest on its page, also ends the paging.
      const std::int64_t updated = json_text_i64(json_member(row, "uTime"));
      if (!oldest || updated < *oldest) oldest = updated;
      // The row is copied because the reply that owns it is gone by the next turn of the loop. A
      // row updated exactly at `start_ms` is kept.
      if (updated >= start_ms) rows.push_back(row);
    }
    // Goes on only after a full page that is still inside the period and reaches further back than
    // the one before. With a start of 1000, a full page ending at 1500 leads to a request with
    // after=1500; if that page ends at 900, its rows from 1000 on are kept and the loop stops. The
    // last condition ends it when the venue answers without moving back in time.
    const bool more = page_rows.size() >= kHistoryPage && oldest && *oldest >= start_ms &&
                      (!older_than || *oldest < *older_than);
    if (!more) break;
    older_than = oldest;
  }
  // One specification per instrument: the contract value differs between swaps.
  std::map<std::string, std::optional<double>> contract_values;
  std::vector<VenueClosedTrade> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    const std::string symbol = symbol_of(json_text(json_member(row, "instId")));
    auto known = contract_values.find(symbol);
    if (known == contract_values.end()) {
      auto spec = co_await fetch_instrument_spec(http, origins, "okx", symbol, credentials.demo);
      std::optional<double> value;
      if (spec) {
        // A specification without a contract value counts as 1, so the size is taken over
        // unscaled. This differs from a failed fetch, which leaves `value` empty.
        value = spec->contract_value.value_or(1);
      } else {
        const auto line =
            fmt::format("[okx] closed positions of {} left out: {}\n", symbol, spec.error());
        std::fputs(line.c_str(), stderr);
      }
      // Failures are stored as well, as an empty optional, so an instrument is fetched and logged
      // at most once per call: three BTC rows and one ETH row make two fetches. `known` still
      // pointed at the end of the map and must be renewed before it is read below.
      known = contract_values.emplace(symbol, value).first;
    }
    if (known->second) out.push_back(okx_closed_row(row, *known->second));
  }
  co_return out;
}

boost::asio::awaitable<Result<std::vector<bj::value>>> okx_flatten(VenueHttp http,
                                                                   VenueCredentials credentials,
                                                                   std::string symbol) {
  if (auto s = check_venue_symbol("okx", symbol); !s) co_return fail(s.error());
  std::vector<bj::value> replies;
  // Goes first so that resting orders do not open a new position after the close.
  auto canceled = co_await okx_cancel_all(http, credentials, symbol);
  if (canceled) {
    // The cancel reply comes before the close reply. The list holds two entries when both succeed
    // and fewer when the cancel failed or there was no position, so callers must not count on its
    // length.
    replies.push_back(std::move(*canceled));
  } else {
    // Resting orders left behind must not keep the position open: the close goes ahead.
    const auto line = fmt::format("[okx] cancel_all during flatten: {}\n", canceled.error());
    std::fputs(line.c_str(), stderr);
  }
  // autoCxl asks the venue to withdraw pending closing orders itself, which matters when the
  // cancel above did not go through.
  bj::object body{{"autoCxl", true}, {"instId", okx_inst_id(symbol)}, {"mgnMode", "cross"}};
  auto closed = co_await post(std::move(http), std::move(credentials),
                              "/api/v5/trade/close-position", std::move(body));
  if (closed) {
    replies.push_back(std::move(*closed));
    co_return replies;
  }
  // No position to close is what a flatten wants.
  if (closed.error().find("51023") != std::string::npos ||
      contains_word(closed.error(), "position does not exist")) {
    // May be an empty list, when the cancel failed and there was no position either; that still
    // counts as success.
    co_return replies;
  }
  // The orders may already be cancelled at this point: the failure speaks for the close alone, and
  // the cancel reply collected above is dropped.
  co_return fail(closed.error());
}

Status check_okx_client_id(std::string_view id) {
  // A UUID written with dashes fails for its 36 characters and for the dashes; the same UUID
  // without them has exactly 32 and fits.
  if (!id_in_charset(id, kMaxOkxClientIdLength, "")) {
    return fail("okx: a client order id is 1 to 32 letters and digits");
  }
  return ok_status();
}

}  // namespace ht
