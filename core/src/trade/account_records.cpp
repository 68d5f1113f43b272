/*
 * Writes the payload records as JSON objects and keeps the last link state of each venue. A link
 * report goes through the map first, and only a changed state is passed on as an event, so
 * repeated reports of one state stay silent. The map's mutex guards each access, and readers get
 * copies.
 */
#include "trade/account_records.h"

#include "wire/emit.h"
#include "wire/json_write.h"

namespace ht {

void write_json(json::Writer& w, const ExchangeLink& link) {
  w.begin_object();
  json::field(w, "venue", link.venue);
  json::field(w, "state", link.state);
  json::field(w, "testnet", link.testnet);
  json::field(w, "detail", link.detail);
  w.end_object();
}

void write_json(json::Writer& w, const BalanceUpdate& update) {
  w.begin_object();
  json::field(w, "balanceUsd", update.balance_usd);
  w.end_object();
}

void write_json(json::Writer& w, const AlgoOrderRow& row) {
  w.begin_object();
  json::field(w, "clientAlgoId", row.client_algo_id);
  json::field(w, "orderType", row.order_type);
  json::field(w, "side", row.side);
  json::field(w, "triggerPrice", row.trigger_price);
  json::field(w, "qty", row.qty);
  w.end_object();
}

void write_json(json::Writer& w, const AlgoOrdersUpdateFrame& frame) {
  w.begin_object();
  json::field(w, "symbol", frame.symbol);
  json::field(w, "orders", frame.orders);
  w.end_object();
}

void write_json(json::Writer& w, const SnapshotRow& row) {
  w.begin_object();
  json::field(w, "kind", row.kind);
  json::field(w, "symbol", row.symbol);
  json::field(w, "clientId", row.client_id);
  json::field(w, "orderType", row.order_type);
  json::field(w, "side", row.side);
  json::field(w, "price", row.price);
  json::field(w, "qty", row.qty);
  json::field(w, "filledQty", row.filled_qty);
  json::field(w, "time", row.time);
  w.end_object();
}

void write_json(json::Writer& w, const OrderUpdateFrame& frame) {
  w.begin_object();
  json::field(w, "symbol", frame.symbol);
  json::field(w, "clientOrderId", frame.client_order_id);
  json::field(w, "status", frame.status);
  json::field(w, "side", frame.side);
  json::field(w, "price", frame.price);
  json::field(w, "qty", frame.qty);
  json::field(w, "filledQty", frame.filled_qty);
  json::field(w, "avgPrice", frame.avg_price);
  json::field(w, "orderType", frame.order_type);
  w.end_object();
}

// Only `state` is compared: a second "failed" with another `detail` or `testnet` changes nothing
// and answers false. Check and write share one lock, so of two threads storing the same new state
// just one gets true and emits.
bool ExchangeLinkMap::store(const ExchangeLink& link) {
  std::lock_guard lock(mutex_);
  auto it = links_.find(link.venue);
  if (it != links_.end() && it->second.state == link.state) return false;
  links_.insert_or_assign(link.venue, link);
  return true;
}

// The rows are copied under the lock, so the caller can go through them while another thread
// stores.
std::vector<ExchangeLink> ExchangeLinkMap::all() const {
  std::lock_guard lock(mutex_);
  std::vector<ExchangeLink> out;
  out.reserve(links_.size());
  for (const auto& [venue, link] : links_) out.push_back(link);
  return out;
}

// Answers a copy, since a reference into the map could change once the lock is gone.
std::string ExchangeLinkMap::state_of(const std::string& venue) const {
  std::lock_guard lock(mutex_);
  auto it = links_.find(venue);
  return it == links_.end() ? std::string() : it->second.state;
}

// The local static is built on the first call, and the language makes that first call thread-safe.
ExchangeLinkMap& exchange_link_map() {
  static ExchangeLinkMap map;
  return map;
}

void set_exchange_link(AppHandle& app, const ExchangeLink& link, ExchangeLinkMap& links) {
  // The lock is released before the event goes out.
  if (links.store(link)) wire::emit_all(app, "exchangeLink", link);
}

std::vector<ExchangeLink> exchange_links() { return exchange_link_map().all(); }

}  // namespace ht
