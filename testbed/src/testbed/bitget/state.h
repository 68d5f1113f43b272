#pragma once

// The Bitget stand-in's insides, shared by its .cpp files only.

#include <boost/json.hpp>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "testbed/bitget/stand_in.h"
#include "testbed/fields.h"
#include "testbed/on_fill.h"
#include "testbed/rest_server.h"
#include "testbed/router.h"

namespace ht::testbed::bitget {

// {"code":"00000","msg":"success","requestTime":..,"data":..} with HTTP 200.
Answer ok(boost::json::value data, std::int64_t now);
// Bitget's refusal form: HTTP 400 with the code and message, data null.
Answer refuse(std::string_view code, std::string_view msg, std::int64_t now, int status = 400);

struct Key {
  std::string secret;
  std::string passphrase;
};

// A position plan: "pos_loss" or "pos_profit", a close-position conditional in the model.
struct Plan {
  std::int64_t conditional_id = 0;
  std::string account;
  std::string symbol;
  std::string plan_type;
  std::string hold_side;
  Fixed trigger = 0;
  std::int64_t created = 0;
};

struct State {
  static constexpr const char* kScope = bitget::kScope;

  State(boost::asio::io_context& io, Clock& clock, Faults& faults,
        std::optional<net::TlsIdentity> tls);

  boost::asio::io_context& io;
  Clock& clock;
  Faults& faults;
  std::optional<net::TlsIdentity> tls;
  Market market;
  OnFill on_fill{io};  // the preset stop-loss and take-profit of resting entries

  mutable std::mutex mutex;  // guards the members below
  std::map<std::string, Key> keys;
  std::map<std::string, Instrument> instruments;
  std::map<std::int64_t, Plan> plans;  // by the model's conditional id
  // (account, product type) in hedge mode; a new account trades one-way.
  std::set<std::pair<std::string, std::string>> hedge_accounts;

  RestServer rest;

  std::int64_t now() const { return clock.wall_ms(); }
  std::optional<Instrument> instrument(const std::string& symbol) const;
  FieldRefusal field_refusal() const;

  Gate gate();
  std::vector<Route> routes();
  bool hedge_mode(const std::string& account, const std::string& product) const;
  // The position's side as a plan names it: "buy"/"sell" in one-way mode, "long"/"short" in
  // hedge mode.
  std::string hold_side(const std::string& account, const std::string& symbol,
                        bool long_side) const;
  // Places a position plan on the account's open position; the refusal as an answer.
  std::variant<Answer, Plan> place_plan(const std::string& account, const std::string& symbol,
                                        const std::string& plan_type, Fixed trigger);
};

// "USDT-FUTURES" for a live symbol, "SUSDT-FUTURES" for a demo "S...SUSDT" one.
std::string product_of(const std::string& symbol);

}  // namespace ht::testbed::bitget
