#pragma once

// The order and position commands against the stand-ins on loopback: the Binance USD-M account of
// the entry tests, plus an OKX swap, a Bybit and a Bitget contract and a Binance spot pair, each
// with its keys stored as the key commands store them. The instruments carry names of their own:
// the instrument rules are cached for the process.

#include <gtest/gtest.h>

#include "entry_fixture.h"
#include "net/endpoints.h"

namespace ht::entry_test {

inline constexpr const char* kMgOkxKey = "okx-manage-key";
inline constexpr const char* kMgBybitKey = "bybit-manage-key";
inline constexpr const char* kMgBitgetKey = "bitget-manage-key";
inline constexpr const char* kMgSecret = "manage-secret";
inline constexpr const char* kMgPass = "manage-pass-1";

inline double as_number(testbed::Fixed v) { return static_cast<double>(v) / testbed::kOne; }

class ManagementTest : public EntryTest {
 protected:
  void SetUp() override {
    EntryTest::SetUp();
    trade_->venue_timeout = 5s;
    auto& okx = testbed_.okx();
    okx.add_account({kMgOkxKey, kMgSecret, kMgPass, dec("100000"), false});
    okx.add_swap({"MGA-USDT-SWAP", "MGA", dec("0.01"), dec("1"), dec("0.05"), dec("1")});
    okx.market().set_mark("MGA-USDT-SWAP", dec("100"));
    auto& bybit = testbed_.bybit();
    bybit.add_account({kMgBybitKey, kMgSecret, dec("100000")});
    bybit.add_symbol({"MGBUSDT", "MGB", "USDT", dec("0.1"), dec("0.1"), dec("0.1"), 0});
    bybit.market().set_mark("MGBUSDT", dec("100"));
    auto& bitget = testbed_.bitget();
    bitget.add_account({kMgBitgetKey, kMgSecret, kMgPass, dec("100000")});
    bitget.add_symbol({"MGCUSDT", "MGC", "USDT", dec("0.1"), dec("0.01"), dec("0.01"), 0});
    bitget.market().set_mark("MGCUSDT", dec("100"));
    testbed_.binance().add_symbol(
        Product::spot, {"MGSUSDT", "MGS", "USDT", dec("0.01"), dec("0.0001"), dec("0.001"), 0});
    spot().set_mark("MGSUSDT", dec("100"));

    auto table = EndpointTable::defaults();
    ASSERT_TRUE(table.apply_overrides(testbed_.endpoints_json()).ok());
    trade_->origins = spec_origins(table);
    trade_->venue_keys.with([&](auto& keys) {
      keys["okx"] = {kMgOkxKey, kMgSecret, kMgPass, table.origin(endpoint::okx_rest), false};
      keys["bybit"] = {kMgBybitKey, kMgSecret, "", table.origin(endpoint::bybit_rest), false};
      keys["bitget"] = {kMgBitgetKey, kMgSecret, kMgPass, table.origin(endpoint::bitget_rest),
                        false};
    });
  }

  testbed::Market& spot() { return testbed_.binance().market(Product::spot); }

  // A resting or filling order straight on a stand-in's matching model.
  static void place_on(testbed::Market& market, const std::string& account,
                       const std::string& symbol, testbed::Side side, const char* qty,
                       std::optional<const char*> price, std::string client_id = "") {
    testbed::NewOrder n;
    n.account = account;
    n.symbol = symbol;
    n.side = side;
    n.type = price ? testbed::OrderType::limit : testbed::OrderType::market;
    n.qty = dec(qty);
    if (price) n.price = dec(*price);
    n.client_id = std::move(client_id);
    ASSERT_TRUE(market.place(n).ok()) << symbol;
  }

  static double position_in(testbed::Market& market, const std::string& account,
                            const std::string& symbol) {
    auto a = market.account(account);
    if (!a) return 0;
    auto it = a->positions.find(symbol);
    return it == a->positions.end() ? 0 : as_number(it->second.amount);
  }

  // The orders a stand-in account executed in a symbol, in order: side and quantity.
  static std::vector<std::pair<testbed::Side, double>> trades_in(testbed::Market& market,
                                                                 const std::string& account,
                                                                 const std::string& symbol) {
    std::vector<std::pair<testbed::Side, double>> out;
    auto a = market.account(account);
    if (!a) return out;
    for (const auto& t : a->trades) {
      if (t.symbol == symbol) out.emplace_back(t.side, as_number(t.fill.qty));
    }
    return out;
  }

  // A waiting bracket stored under `id` as the entry path stores it, file included.
  void wait_bracket(const std::string& id, const std::string& symbol) {
    trade_->pending.with(
        [&](PendingMap& p) { p[id] = PendingSl{symbol, "BUY", 90.0, std::nullopt, 0.1, 0.001}; });
    save_pending_brackets(*trade_);
  }

  PendingMap saved_brackets() {
    auto parsed =
        parse_pending_brackets(test_support::read_text(dir_.path() / "pending_brackets.json"));
    return parsed ? *parsed : PendingMap{};
  }
};

}  // namespace ht::entry_test
