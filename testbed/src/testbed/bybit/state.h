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

// The fields of one request: the JSON body of a POST, or the query of a GET (as strings). Each
// reader keeps the first refusal; Bybit sends numbers and prices as JSON strings.
class Fields {
 public:
  Fields(boost::json::object fields, bool from_query, std::int64_t now)
      : fields_(std::move(fields)), from_query_(from_query), now_(now) {}

  std::optional<std::string> text(std::string_view name, bool required = false);
  std::optional<Fixed> decimal(std::string_view name, bool required = false);
  std::optional<std::int64_t> integer(std::string_view name, bool required = false);
  std::optional<bool> flag(std::string_view name);

  void refuse(int code, std::string_view msg);
  bool failed() const { return failure_.has_value(); }
  const Answer& failure() const { return *failure_; }

 private:
  const boost::json::value* find(std::string_view name, bool required);

  boost::json::object fields_;
  bool from_query_;
  std::int64_t now_;
  std::optional<Answer> failure_;
};

// A position's take-profit and stop-loss: close-position conditional orders in the model.
struct Protection {
  std::int64_t take_profit_id = 0;
  std::int64_t stop_loss_id = 0;
};

// What a resting entry asked to have attached to its position once it fills.
struct PendingProtection {
  std::string account;
  std::string symbol;
  std::optional<Fixed> take_profit;
  std::optional<Fixed> stop_loss;
};

struct StandIn::State {
  State(boost::asio::io_context& io, Clock& clock, Faults& faults,
        std::optional<net::TlsIdentity> tls);

  boost::asio::io_context& io;
  Clock& clock;
  Faults& faults;
  std::optional<net::TlsIdentity> tls;
  Market market;

  mutable std::mutex mutex;                    // guards the members below
  std::map<std::string, std::string> secrets;  // API key → secret
  std::map<std::string, Instrument> instruments;
  std::map<std::string, std::set<std::string>> link_ids;  // account → every orderLinkId it used
  std::map<std::pair<std::string, std::string>, Protection> protection;  // (account, symbol)
  std::map<std::int64_t, PendingProtection> pending;                     // entry order id → asked

  std::unique_ptr<Router> router;
  std::unique_ptr<net::LoopbackServer> server;

  std::int64_t now() const { return clock.wall_ms(); }
  std::optional<Instrument> instrument(const std::string& symbol) const;

  Gate gate();
  std::vector<Route> routes();
  // Reads the request's fields, or the refusal of a body that is not a JSON object.
  std::variant<Answer, Fields> fields(const Call& call);
  // Replaces the position's take-profit and/or stop-loss; 0 removes one. Returns the refusal.
  std::optional<Answer> protect(const std::string& account, const std::string& symbol,
                                std::optional<Fixed> take_profit, std::optional<Fixed> stop_loss);
  // Attaches the protection asked for by entries that have filled since.
  void on_model_events(const std::vector<Event>& events);
};

}  // namespace ht::testbed::bybit
