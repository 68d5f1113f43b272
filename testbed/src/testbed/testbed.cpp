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
  Fixed okx_contract;  // base units per contract of the OKX swap
  // The one venue that lists the coin, for a coin Binance does not list; none: every venue.
  std::optional<FeedVenue> only = std::nullopt;
};

// Tick and lot steps as the venue lists these symbols; first prices in round numbers.
constexpr Listing kListings[] = {
    {"BTCUSDT", "BTC", kOne / 10, kOne / 1000, kOne / 100, kOne / 100'000, 60'000 * kOne,
     kOne / 100},
    {"ETHUSDT", "ETH", kOne / 100, kOne / 1000, kOne / 100, kOne / 10'000, 3'000 * kOne, kOne / 10},
    {"SOLUSDT", "SOL", kOne / 100, kOne, kOne / 100, kOne / 1000, 150 * kOne, kOne},
    // Coins of one venue each, as the venues' own tokens are listed: the terminal opens them on
    // that venue alone.
    {"OKBUSDT", "OKB", kOne / 1000, kOne / 100, 0, 0, 50 * kOne, kOne / 10, FeedVenue::okx},
    {"MNTUSDT", "MNT", kOne / 10'000, kOne, 0, 0, kOne, 0, FeedVenue::bybit},
    {"BGBUSDT", "BGB", kOne / 1000, kOne / 100, 0, 0, 5 * kOne, 0, FeedVenue::bitget},
};

// The synthetic symbol on the public sockets of OKX (its USDT swap, sizes in contracts), Bybit
// and Bitget, each with the instrument its REST stand-in lists, so orders and specs agree, and
// each venue's orders fill at the prints of its own market.
void add_venue_synthetic(Testbed& t, const Listing& l, const binance::SyntheticOptions& o) {
  const Instrument linear{l.symbol, l.base, "USDT", l.futures_tick, l.futures_step, l.futures_step};
  const auto on = [&l](FeedVenue v) { return !l.only || *l.only == v; };
  if (on(FeedVenue::bybit)) {
    t.bybit().add_symbol(linear);
    t.public_feed(FeedVenue::bybit)
        .add_synthetic({l.symbol, linear, 0}, l.price, o, &t.bybit().market());
  }
  if (on(FeedVenue::bitget)) {
    t.bitget().add_symbol(linear);
    t.public_feed(FeedVenue::bitget)
        .add_synthetic({l.symbol, linear, 0}, l.price, o, &t.bitget().market());
  }
  if (!on(FeedVenue::okx)) return;
  const std::string swap = std::string(l.base) + "-USDT-SWAP";
  // A lot worth the linear step in base units, and at least a hundredth of a contract.
  const Fixed lot = std::max<Fixed>(div(l.futures_step, l.okx_contract), kOne / 100);
  t.okx().add_swap({swap, l.base, l.okx_contract, lot, l.futures_tick, lot});
  const Instrument okx_inst{
      swap, l.base, "USDT", l.futures_tick, mul(lot, l.okx_contract), mul(lot, l.okx_contract)};
  t.public_feed(FeedVenue::okx)
      .add_synthetic({swap, okx_inst, l.okx_contract}, l.price, o, &t.okx().market());
}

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
      bitget_(std::make_unique<bitget::StandIn>(io, clock, faults_, options_.tls)) {
  for (auto venue : {FeedVenue::okx, FeedVenue::bybit, FeedVenue::bitget}) {
    public_feeds_[static_cast<int>(venue)] = std::make_unique<PublicFeed>(io, clock, venue);
  }
  // OKX's REST order book is the book of its public "books" channel.
  okx_->set_books(
      [feed = public_feeds_[static_cast<int>(FeedVenue::okx)].get()](
          const std::string& inst, std::size_t depth) { return feed->rest_books(inst, depth); });
}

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
    add_venue_synthetic(*this, *listing, options_.synthetic_options);
    if (listing->only) continue;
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
  if (auto started = bitget_->start(); !started) return started;
  for (auto& feed : public_feeds_) {
    if (auto started = feed->start(options_.tls); !started) return started;
  }
  return ok_status();
}

void Testbed::stop() {
  for (auto& feed : public_feeds_) feed->stop();
  binance_->stop();
  bybit_->stop();
  okx_->stop();
  bitget_->stop();
}

Status Testbed::replay_public(FeedVenue venue, const std::string& recorded_instrument,
                              ReplayPace pace) {
  const char* file = venue == FeedVenue::okx      ? "OKX.ws.1.0"
                     : venue == FeedVenue::bitget ? "BITGET.ws.1.0"
                                                  : nullptr;
  if (file == nullptr) return fail("no recording of this venue's public socket");
  if (options_.recorded_dir.empty()) return fail("no recorded folder given");
  auto recording = read_recording(options_.recorded_dir + "/" + file);
  if (!recording) return fail(recording.error());
  public_feed(venue).replay(std::make_shared<const Recording>(std::move(*recording)),
                            recorded_instrument, pace);
  return ok_status();
}

std::map<std::string, std::string> Testbed::endpoints() const {
  std::map<std::string, std::string> out;
  for (auto& [name, origin] : binance_->endpoints()) out[name] = origin;
  for (auto& [name, origin] : bybit_->endpoints()) out[name] = origin;
  for (auto& [name, origin] : okx_->endpoints()) out[name] = origin;
  for (auto& [name, origin] : bitget_->endpoints()) out[name] = origin;
  // The public channels have no demo form: the demo entries name the same sockets.
  const std::pair<const char*, FeedVenue> sockets[] = {
      {"okx", FeedVenue::okx}, {"bybit", FeedVenue::bybit}, {"bitget", FeedVenue::bitget}};
  for (const auto& [venue, which] : sockets) {
    const auto origin = public_feeds_[static_cast<int>(which)]->origin();
    out[std::string(venue) + ".ws"] = origin;
    out[std::string(venue) + ".demo.ws"] = origin;
  }
  return out;
}

std::string Testbed::endpoints_json() const {
  boost::json::object doc;
  for (const auto& [name, origin] : endpoints()) doc[name] = origin;
  return boost::json::serialize(doc);
}

}  // namespace ht::testbed
