#pragma once

// The Bybit stand-in's insides, shared by its .cpp files only.

#include <boost/json.hpp>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "testbed/bybit/stand_in.h"
#include "testbed/fields.h"
#include "testbed/on_fill.h"
#include "testbed/rest_server.h"
#include "testbed/router.h"

namespace ht::testbed::bybit {

// 200 with Bybit's success form around `result`.
Answer ok(boost::json::value result, std::int64_t now);
// Bybit's refusal form. Bybit answers its business errors with HTTP 200 and the code in
// retCode; only transport-level refusals use other statuses.
Answer refuse(int code, std::string_view msg, std::int64_t now);

// Bybit's refusal of a stop-loss or take-profit on the wrong side of `base` (the order's price,
// or the mark for a position): a long's stop below and its target above, a short's the reverse.
std::optional<Answer> wrong_side(bool long_side, Fixed base, std::optional<Fixed> take_profit,
                                 std::optional<Fixed> stop_loss, std::int64_t now);

// A position's take-profit and stop-loss: close-position conditional orders in the model.
struct Protection {
  std::int64_t take_profit_id = 0;
  std::int64_t stop_loss_id = 0;
};

struct State {
  static constexpr const char* kScope = bybit::kScope;

  State(boost::asio::io_context& io, Clock& clock, Faults& faults,
        std::optional<net::TlsIdentity> tls);

  boost::asio::io_context& io;
  Clock& clock;
  Faults& faults;
  std::optional<net::TlsIdentity> tls;
  Market market;
  OnFill on_fill{io};  // the protection of resting entries

  mutable std::mutex mutex;                    // guards the members below
  std::map<std::string, std::string> secrets;  // API key → secret
  std::map<std::string, Instrument> instruments;
  std::map<std::string, std::set<std::string>> link_ids;  // account → every orderLinkId it used
  std::map<std::pair<std::string, std::string>, Protection> protection;  // (account, symbol)
  std::set<std::int64_t> stop_orders;  // the conditional orders order/create placed

  RestServer rest;

  std::int64_t now() const { return clock.wall_ms(); }
  std::optional<Instrument> instrument(const std::string& symbol) const;

  Gate gate();
  std::vector<Route> routes();
  // Bybit's wording of a field it cannot read.
  FieldRefusal field_refusal();
  // Replaces the position's take-profit and/or stop-loss, each triggering on the price its kind
  // names; 0 removes one. Returns the refusal.
  std::optional<Answer> protect(const std::string& account, const std::string& symbol,
                                std::optional<Fixed> take_profit, std::optional<Fixed> stop_loss,
                                PriceKind tp_by = PriceKind::last,
                                PriceKind sl_by = PriceKind::last);
};

}  // namespace ht::testbed::bybit
