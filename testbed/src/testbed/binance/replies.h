#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/loopback_server.h"
#include "testbed/matching.h"
#include "testbed/params.h"

// Binance's reply and event shapes, as its documentation prints them.
namespace ht::testbed::binance {

using Answer = net::ServerResponse;

// 200 with a JSON body.
Answer json_answer(const boost::json::value& body, int status = 200);
// Binance's error form: {"code":<code>,"msg":"<msg>"} with the HTTP status of its class.
Answer error(int code, std::string_view msg, int status = 400);

// The error a matching-model refusal reads as on each product.
Answer futures_refusal(Refusal refusal, const Instrument* instrument);
Answer spot_refusal(Refusal refusal);

// The least order value on the Binance stand-ins when an instrument sets none: the venue's usual
// minimum for its quote asset (5 for the dollar coins, 0.0001 BTC), none for other quotes.
Fixed default_min_notional(std::string_view quote);
// The venue's refusal of an order worth less than the instrument's minimum: USD-M futures'
// MIN_NOTIONAL
// (-4164, reduce-only orders exempt) and spot's NOTIONAL filter (-1013). `price` is what the
// order is valued at (its limit or trigger price, the mark for a market order); nothing when
// either is unknown.
std::optional<Answer> futures_notional_refusal(const Instrument& instrument,
                                               std::optional<Fixed> price,
                                               std::optional<Fixed> qty);
std::optional<Answer> spot_notional_refusal(const Instrument& instrument,
                                            std::optional<Fixed> price, std::optional<Fixed> qty);

// Reads request parameters the way Binance validates them; the first failure is kept as
// the answer.
class Args {
 public:
  explicit Args(const Params& params) : params_(params) {}

  std::optional<std::string> text(std::string_view name, bool required = false);
  std::optional<Fixed> decimal(std::string_view name, bool required = false);
  std::optional<std::int64_t> integer(std::string_view name, bool required = false);
  std::optional<bool> flag(std::string_view name);
  bool has(std::string_view name) const { return params_.has(name); }

  void refuse(Answer answer) {
    if (!failure_) failure_ = std::move(answer);
  }
  bool failed() const { return failure_.has_value(); }
  const Answer& failure() const { return *failure_; }

 private:
  const Params& params_;
  std::optional<Answer> failure_;
};

Answer mandatory(std::string_view name);
Answer not_required(std::string_view name);

std::string side_name(Side side);
std::string futures_type_name(OrderType type);
std::string spot_type_name(OrderType type);
std::string status_name(OrderStatus status);
std::string conditional_status_name(ConditionalStatus status);
std::string exec_name(Exec exec);

struct Format {
  int price = 8;
  int qty = 8;
};
Format futures_format(const Instrument& instrument);

boost::json::object futures_order(const Order& order, const Instrument& instrument);
boost::json::object algo_order(const Conditional& conditional, const Instrument& instrument);
boost::json::object spot_order(const Order& order);

std::string order_trade_update(const Order& order, Exec exec, const Instrument& instrument,
                               std::int64_t now);
std::string algo_update(const Conditional& conditional, const Instrument& instrument,
                        std::int64_t now);
// `instrument` finds the instrument of a symbol (the listener may not ask the model).
std::string account_update(const AccountEvent& change, const std::string& settle_asset,
                           const std::function<const Instrument*(const std::string&)>& instrument,
                           std::int64_t now);

// An order named by its id or its client id, as Binance's order routes take it; refuses with
// -1102 when neither is sent.
std::optional<OrderRef> read_order_ref(Args& a, std::string_view id_key,
                                       std::string_view client_key);

}  // namespace ht::testbed::binance
