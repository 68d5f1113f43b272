#pragma once

// The OKX stand-in's insides, shared by its .cpp files only.

#include <boost/json.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testbed/fields.h"
#include "testbed/okx/stand_in.h"
#include "testbed/on_fill.h"
#include "testbed/rest_server.h"
#include "testbed/router.h"

namespace ht::testbed::okx {

// {"code":"0","msg":"","data":[...]} with HTTP 200.
Answer ok(boost::json::array data);
// OKX's refusal form; parameter errors and business errors alike come with HTTP 200, signature
// and key errors with 401.
Answer refuse(std::string_view code, std::string_view msg, int status = 200,
              boost::json::array data = {});
// One refused item of an order request: code "1", "All operations failed", and the item's
// sCode and sMsg.
Answer refuse_item(std::string_view s_code, std::string_view s_msg, boost::json::object item = {});

struct Key {
  std::string secret;
  std::string passphrase;
  bool demo = false;
};

// An algo order: one conditional (or, for oco, two) close-position orders in the model.
struct Algo {
  std::int64_t id = 0;
  std::string account;
  std::string inst_id;
  std::string ord_type;  // "conditional" or "oco"
  std::int64_t tp_id = 0;
  std::int64_t sl_id = 0;
  Fixed tp = 0;
  Fixed sl = 0;
  std::int64_t created = 0;
};

struct State {
  static constexpr const char* kScope = okx::kScope;

  State(boost::asio::io_context& io, Clock& clock, Faults& faults,
        std::optional<net::TlsIdentity> tls);

  boost::asio::io_context& io;
  Clock& clock;
  Faults& faults;
  std::optional<net::TlsIdentity> tls;
  Market market;
  OnFill on_fill{io};  // the algo orders attached to resting entries

  mutable std::mutex mutex;  // guards the members below
  std::map<std::string, Key> keys;
  std::map<std::string, Swap> swaps;
  std::map<std::int64_t, Algo> algos;
  std::int64_t next_algo = 600'000'001;
  // The public order book of an instrument (GET /api/v5/market/books): the data element for
  // the instrument and depth asked, or nothing for an instrument without a market.
  std::function<std::optional<boost::json::object>(const std::string&, std::size_t)> books;

  RestServer rest;

  std::int64_t now() const { return clock.wall_ms(); }
  std::optional<Swap> swap(const std::string& inst_id) const;
  FieldRefusal field_refusal() const;

  Gate gate();
  std::vector<Route> routes();
  // Places an algo order closing the account's position; the refusal as an answer.
  std::variant<Answer, Algo> place_algo(const std::string& account, const std::string& inst_id,
                                        const std::string& ord_type, std::optional<Fixed> tp,
                                        std::optional<Fixed> sl);
  // Whether any leg of the algo order still waits.
  bool algo_live(const Algo& algo) const;
};

}  // namespace ht::testbed::okx
