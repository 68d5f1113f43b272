#include "trade/account_frames.h"

#include <fmt/core.h>

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <map>
#include <variant>

#include "app/diagnostic_line.h"
#include "exchange/records.h"
#include "trade/account_records.h"
#include "trade/bare_positions.h"
#include "trade/fill_handoff.h"
#include "trade/risk_file.h"
#include "trade/trade_state.h"
#include "wire/json_write.h"

namespace ht {
namespace {

namespace bj = boost::json;

const bj::object kEmpty;

const bj::object& object_at(const bj::object& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->value().is_object() ? it->value().get_object() : kEmpty;
}

std::string text_at(const bj::object& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->value().is_string() ? std::string(it->value().get_string())
                                                  : std::string();
}

// A decimal string member, the way Binance writes numbers; none when missing or unreadable.
std::optional<double> decimal_at(const bj::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->value().is_string()) return std::nullopt;
  const auto& s = it->value().get_string();
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool flag_at(const bj::object& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->value().is_bool() && it->value().get_bool();
}

double number_at(const bj::object& o, std::string_view key) {
  return decimal_at(o, key).value_or(0);
}

template <class T>
FrameEvent event(std::string name, const T& payload) {
  return {std::move(name), json::to_json(payload)};
}

bool is_stop_entry_id(std::string_view id) { return id.starts_with("hta-"); }

// A venue order id member (a JSON integer); 0 when absent, so that it agrees with any bracket.
std::uint64_t order_id_at(const bj::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end()) return 0;
  if (it->value().is_uint64()) return it->value().get_uint64();
  if (it->value().is_int64() && it->value().get_int64() > 0) {
    return static_cast<std::uint64_t>(it->value().get_int64());
  }
  return 0;
}

void algo_update(const bj::object& frame, TradeState& trade, FrameWork& work) {
  const bj::object& algo = frame.contains("ao") ? object_at(frame, "ao") : object_at(frame, "o");
  std::map<std::string, std::string> payload{{"symbol", text_at(algo, "s")},
                                             {"clientAlgoId", text_at(algo, "caid")},
                                             {"orderType", text_at(algo, "o")},
                                             {"status", text_at(algo, "X")}};
  const std::string& id = payload["clientAlgoId"];
  const std::string& status = payload["status"];
  // An update of an earlier stop entry of the same id bucket says nothing of the one waiting now.
  const std::uint64_t algo_id = order_id_at(algo, "aid");
  const bool own = trade.pending.with([&](const PendingMap& p) {
    auto it = p.find(id);
    return it == p.end() || same_order(it->second.order_id, algo_id);
  });
  if (is_stop_entry_id(id) && own) {
    if (stop_entry_triggered(status)) {
      trade.triggered_stop_entries.with([&](auto& ids) { ids.insert(id); });
    } else if (status == "CANCELED" || status == "EXPIRED" || status == "REJECTED") {
      // A stop entry that will never trigger: its bracket must not wait for a position of its
      // side that some other order may open.
      const bool removed = take_own_bracket(trade, id, algo_id).has_value();
      trade.triggered_stop_entries.with([&](auto& ids) { ids.erase(id); });
      if (removed) save_pending_brackets(trade);
    }
  }
  const std::string& type = payload["orderType"];
  if (status == "NEW" && (type == "STOP_MARKET" || type == "STOP") &&
      (flag_at(algo, "cp") || flag_at(algo, "R"))) {
    note_resting_stop(trade, "binance", payload["symbol"], text_at(algo, "S"));
  }
  work.events.push_back(event("algoUpdate", payload));
}

void account_update(const bj::object& frame, TradeState& trade, FrameWork& work) {
  const bj::object& account = object_at(frame, "a");
  if (auto b = account.find("B"); b != account.end() && b->value().is_array()) {
    for (const auto& row : b->value().get_array()) {
      if (!row.is_object() || text_at(row.get_object(), "a") != "USDT") continue;
      if (auto wb = decimal_at(row.get_object(), "wb")) {
        work.events.push_back(event("balanceUpdate", BalanceUpdate{*wb}));
      }
      break;
    }
  }
  auto p = account.find("P");
  if (p == account.end() || !p->value().is_array()) return;
  const auto& rows = p->value().get_array();
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    const auto& r = row.get_object();
    auto s = r.find("s");
    auto amount = decimal_at(r, "pa");
    if (s == r.end() || !s->value().is_string() || !amount) continue;
    const std::string symbol(s->value().get_string());
    const auto before = trade.position_amounts.with([&](auto& amounts) {
      std::optional<double> old;
      if (auto it = amounts.find(symbol); it != amounts.end()) old = it->second;
      amounts[symbol] = *amount;
      return old;
    });
    if (*amount == 0 && before && *before != 0) work.sweeps.push_back(symbol);
  }
  for (const auto& row : rows) {
    const bj::object& r = row.is_object() ? row.get_object() : kEmpty;
    auto ps = r.find("ps");
    const bool one_way =
        ps == r.end() || !ps->value().is_string() || ps->value().get_string() == "BOTH";
    const std::string symbol = text_at(r, "s");
    if (one_way) {
      work.events.push_back(
          event("positionUpdate", PositionUpdateFrame{symbol, number_at(r, "pa"),
                                                      number_at(r, "ep"), number_at(r, "up"), 0}));
    } else if (std::find(work.reconcile.begin(), work.reconcile.end(), symbol) ==
               work.reconcile.end()) {
      work.reconcile.push_back(symbol);
    }
  }
}

// True the first time a (client order id, cumulative filled quantity) is counted.
bool first_count(TradeState& trade, const std::string& id, double filled, std::uint64_t now_ms) {
  return trade.counted_pnl.with([&](auto& counted) {
    std::erase_if(counted, [&](const auto& c) {
      return now_ms >= c.second && now_ms - c.second >= kCountedPnlMaxAgeMs;
    });
    return counted.try_emplace({id, filled}, now_ms).second;
  });
}

void order_update(const bj::object& frame, TradeState& trade, std::uint64_t now_ms, bool testnet,
                  FrameWork& work) {
  const bj::object& o = object_at(frame, "o");
  const std::string id = text_at(o, "c");
  const std::uint64_t order_id = order_id_at(o, "i");
  const std::string status = text_at(o, "X");
  const std::string symbol = text_at(o, "s");
  const std::string side = text_at(o, "S");
  const auto filled = decimal_at(o, "z");
  const auto flag = [&](std::string_view key) {
    const auto it = o.find(key);
    return it != o.end() && it->value().is_bool() && it->value().get_bool();
  };
  const bool reduce_only = flag("R");

  std::optional<PendingSl> dropped;
  if (status == "EXPIRED" || status == "CANCELED" || status == "REJECTED") {
    dropped = take_own_bracket(trade, id, order_id);
    if (dropped) save_pending_brackets(trade);
  }

  const OrderUpdateFrame update{symbol,
                                id,
                                status,
                                side,
                                number_at(o, "p"),
                                number_at(o, "q"),
                                filled.value_or(0),
                                number_at(o, "ap"),
                                text_at(o, "o")};

  // A fill with realized profit closes part of a position. So does a fill of an exit order
  // (reduce-only or close-all) at exactly zero profit, which an entry's fill cannot be told from
  // by its profit alone: a break-even close is a close the journal and the risk record count.
  const auto rp = decimal_at(o, "rp");
  const bool closing = rp && (*rp != 0 || ((reduce_only || flag("cp")) && number_at(o, "l") > 0));
  if (closing && first_count(trade, id, update.filled_qty, now_ms)) {
    const std::uint64_t trade_time = order_id_at(o, "T");
    std::map<std::string, std::variant<std::string, double, std::uint64_t>> closed{
        {"symbol", symbol},
        {"rp", *rp},
        {"closeSide", side},
        {"lastFillQty", number_at(o, "l")},
        {"lastFillPrice", number_at(o, "L")},
        {"avgPrice", number_at(o, "ap")},
        {"commission", number_at(o, "n")},
        // The venue's time of the fill, as its trade list and the service's journal rows of the
        // same close carry it, so that every road to the journal builds one extId for it.
        {"ts", trade_time > 0 ? trade_time : now_ms}};
    json::Writer w;
    w.begin_object();
    for (const auto& [k, v] : closed) {
      w.key(k);
      std::visit([&](const auto& x) { json::write(w, x); }, v);
    }
    w.end_object();
    work.events.push_back({"tradeClosed", w.take()});
    if (!testnet) {
      trade.risk.with([&](RiskState& risk) {
        risk_record_realized_pnl(risk, symbol, *rp, now_ms);
        (void)save_risk_state(risk, trade.risk_path);
      });
      work.tilt_checks.push_back(symbol);
    }
  }

  if (filled && *filled > 0) {
    if (dropped) {
      // Ended with part of it filled: the part that filled is protected before the rest goes.
      work.arm.push_back(std::move(*dropped));
    } else if (reduce_only) {
      // An exit never stands for an entry's fill: only a bracket under its own id is taken.
      auto own = take_own_bracket(trade, id, order_id);
      save_pending_brackets(trade);
      if (own) work.arm.push_back(std::move(*own));
    } else if (auto bracket = take_bracket_for_fill(trade, id, order_id, now_ms)) {
      work.arm.push_back(std::move(*bracket));
    } else {
      auto stop_entry = take_triggered_stop_entry(trade, symbol, side);
      if (stop_entry) {
        // Taken for this fill: the early-fill note take_bracket_for_fill left is not an entry's.
        take_early_fill(trade, id, order_id);
        save_pending_brackets(trade);
        work.arm.push_back(std::move(*stop_entry));
      }
    }
  }
  work.after.push_back(event("orderUpdate", update));
}

}  // namespace

bool stop_entry_triggered(std::string_view status) {
  return status == "TRIGGERING" || status == "TRIGGERED" || status == "FINISHED";
}

std::optional<PendingSl> take_triggered_stop_entry(
    TradeState& trade, std::string_view symbol, std::string_view side,
    const std::function<bool(const std::string&)>& gone) {
  const auto triggered = trade.triggered_stop_entries.copy();
  std::string taken;
  auto bracket = trade.pending.with([&](PendingMap& pending) -> std::optional<PendingSl> {
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (!is_stop_entry_id(it->first) || it->second.symbol != symbol ||
          it->second.entry_side != side) {
        continue;
      }
      if (!triggered.contains(it->first) && !(gone && gone(it->first))) continue;
      taken = it->first;
      PendingSl bracket = std::move(it->second);
      pending.erase(it);
      return bracket;
    }
    return std::nullopt;
  });
  // The mark has served its one bracket.
  if (bracket) trade.triggered_stop_entries.with([&](auto& ids) { ids.erase(taken); });
  return bracket;
}

std::optional<FrameWork> read_account_frame(std::string_view text, TradeState& trade,
                                            std::uint64_t now_ms, bool testnet) {
  boost::system::error_code ec;
  bj::value parsed = bj::parse(text, ec);
  if (ec) return std::nullopt;
  const bj::object& frame = parsed.is_object() ? parsed.get_object() : kEmpty;
  auto e = frame.find("e");
  const std::string type =
      e != frame.end() && e->value().is_string() ? std::string(e->value().get_string()) : "?";
  const bj::object& o = object_at(frame, "o");
  diagnostic_line(fmt::format("[user_stream] {} {} c={} {} {} X={}", type, text_at(o, "s"),
                              text_at(o, "c"), text_at(o, "S"), text_at(o, "o"), text_at(o, "X")));
  FrameWork work;
  if (type == "ALGO_UPDATE") {
    algo_update(frame, trade, work);
  } else if (type == "ACCOUNT_UPDATE") {
    account_update(frame, trade, work);
  } else if (type == "ORDER_TRADE_UPDATE") {
    order_update(frame, trade, now_ms, testnet, work);
  }
  return work;
}

}  // namespace ht
