#pragma once

// What the Binance USD-M account stream, its reconcilers and its frame handler tell the windows:
// the payload records of their events, written field by field in the order given here (a number
// that is not finite as null, no field ever left out), and the link state of each venue.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ht {

class AppHandle;

namespace json {
class Writer;
}

// The state of one venue connection, the payload of `exchangeLink`.
struct ExchangeLink {
  std::string venue;  // "binance" for the account stream and the key commands
  std::string state;  // "connected", "disconnected" or "failed"
  bool testnet = false;
  std::string detail;  // empty with "connected", else the text of the cause
};

// `balanceUpdate`: the USDT wallet balance of the futures account.
struct BalanceUpdate {
  double balance_usd = 0;
};

struct AlgoOrderRow {
  std::string client_algo_id;
  std::string order_type;
  std::string side;
  double trigger_price = 0;
  double qty = 0;  // 0 for a close-position stop
};

// `algoOrdersUpdate`: every open conditional order of one symbol; empty when it has none.
struct AlgoOrdersUpdateFrame {
  std::string symbol;
  std::vector<AlgoOrderRow> orders;
};

// One element of `openOrdersSnapshot`: a plain ("limit") or conditional ("algo") open order.
struct SnapshotRow {
  std::string kind;
  std::string symbol;
  std::string client_id;
  std::string order_type;
  std::string side;
  double price = 0;  // limit price, or trigger price of an "algo" row
  double qty = 0;
  double filled_qty = 0;
  std::uint64_t time = 0;
};

// `orderUpdate` for every order change the stream reports.
struct OrderUpdateFrame {
  std::string symbol;
  std::string client_order_id;
  std::string status;
  std::string side;
  double price = 0;
  double qty = 0;
  double filled_qty = 0;
  double avg_price = 0;
  std::string order_type;
};

void write_json(json::Writer& w, const ExchangeLink& link);
void write_json(json::Writer& w, const BalanceUpdate& update);
void write_json(json::Writer& w, const AlgoOrderRow& row);
void write_json(json::Writer& w, const AlgoOrdersUpdateFrame& frame);
void write_json(json::Writer& w, const SnapshotRow& row);
void write_json(json::Writer& w, const OrderUpdateFrame& frame);

// The last link state stored per venue, in ascending byte order of the venue key. Entries are
// only ever replaced, never removed.
class ExchangeLinkMap {
 public:
  // Stores `link` unless the venue's stored state is the same: then nothing changes (the first
  // detail of a series stays) and false is answered.
  bool store(const ExchangeLink& link);
  std::vector<ExchangeLink> all() const;
  // The stored state of a venue; empty when none was stored.
  std::string state_of(const std::string& venue) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ExchangeLink> links_;
};

// The process's one map.
ExchangeLinkMap& exchange_link_map();

// Records the venue's link state and emits `exchangeLink` once per change of state.
void set_exchange_link(AppHandle& app, const ExchangeLink& link,
                       ExchangeLinkMap& links = exchange_link_map());

// The body of the `exchange_links` command.
std::vector<ExchangeLink> exchange_links();

}  // namespace ht
