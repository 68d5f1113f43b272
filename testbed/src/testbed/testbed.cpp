#include "testbed/testbed.h"

#include <algorithm>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace ht::testbed {

namespace {

struct Listing {
  const char* symbol;
  const char* base;
  Fixed futures_tick, futures_step, spot_tick, spot_step;
  Fixed price;
};

// Tick and lot steps as the venue lists these symbols; first prices in round numbers.
constexpr Listing kListings[] = {
    {"BTCUSDT", "BTC", kOne / 10, kOne / 1000, kOne / 100, kOne / 100'000, 60'000 * kOne},
    {"ETHUSDT", "ETH", kOne / 100, kOne / 1000, kOne / 100, kOne / 10'000, 3'000 * kOne},
    {"SOLUSDT", "SOL", kOne / 100, kOne, kOne / 100, kOne / 1000, 150 * kOne},
};

}  // namespace

std::vector<std::string> synthetic_symbols() {
  std::vector<std::string> out;
  for (const auto& l : kListings) out.emplace_back(l.symbol);
  return out;
}

Testbed::Testbed(boost::asio::io_context& io, Clock& clock, TestbedOptions options)
    : clock_(clock),
      options_(std::move(options)),
      binance_(std::make_unique<binance::StandIn>(io, clock, faults_, options_.tls)),
      bybit_(std::make_unique<bybit::StandIn>(io, clock, faults_, options_.tls)),
      okx_(std::make_unique<okx::StandIn>(io, clock, faults_, options_.tls)),
      bitget_(std::make_unique<bitget::StandIn>(io, clock, faults_, options_.tls)) {}

Testbed::~Testbed() { stop(); }

Status Testbed::start() {
  if (!options_.recorded_dir.empty()) {
    if (auto loaded = binance_->load_recorded(options_.recorded_dir, options_.pace); !loaded) {
      return loaded;
    }
  }
  for (const auto& symbol : options_.synthetic) {
    const auto* listing = std::find_if(std::begin(kListings), std::end(kListings),
                                       [&](const Listing& l) { return symbol == l.symbol; });
    if (listing == std::end(kListings)) {
      return fail("no synthetic market for " + symbol);
    }
    using binance::Product;
    binance_->add_synthetic(Product::futures,
                            {listing->symbol, listing->base, "USDT", listing->futures_tick,
                             listing->futures_step, listing->futures_step},
                            listing->price, options_.synthetic_options);
    binance_->add_synthetic(Product::spot,
                            {listing->symbol, listing->base, "USDT", listing->spot_tick,
                             listing->spot_step, listing->spot_step},
                            listing->price, options_.synthetic_options);
  }
  binance_->allow_page_origins(options_.page_origins);
  if (auto started = binance_->start(); !started) return started;
  if (auto started = bybit_->start(); !started) return started;
  if (auto started = okx_->start(); !started) return started;
  return bitget_->start();
}

void Testbed::stop() {
  binance_->stop();
  bybit_->stop();
  okx_->stop();
  bitget_->stop();
}

std::map<std::string, std::string> Testbed::endpoints() const {
  std::map<std::string, std::string> out;
  for (auto& [name, origin] : binance_->endpoints()) out[name] = origin;
  for (auto& [name, origin] : bybit_->endpoints()) out[name] = origin;
  for (auto& [name, origin] : okx_->endpoints()) out[name] = origin;
  for (auto& [name, origin] : bitget_->endpoints()) out[name] = origin;
  return out;
}

std::string Testbed::endpoints_json() const {
  boost::json::object doc;
  for (const auto& [name, origin] : endpoints()) doc[name] = origin;
  return boost::json::serialize(doc);
}

}  // namespace ht::testbed
