#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/clock.h"
#include "net/loopback_server.h"
#include "testbed/binance/stand_in.h"
#include "testbed/bitget/stand_in.h"
#include "testbed/bybit/stand_in.h"
#include "testbed/faults.h"
#include "testbed/okx/stand_in.h"
#include "testbed/public_feed.h"

namespace boost::asio {
class io_context;
}

namespace ht::testbed {

struct TestbedOptions {
  std::optional<net::TlsIdentity> tls{};  // serve https and wss
  std::string recorded_dir{};             // replay ../shared/data/recorded when set
  binance::Pace pace = binance::Pace::fast;
  // Symbols given a synthetic live market on every venue that lists them (see
  // synthetic_symbols()): the Binance futures and spot stand-ins and the public sockets of OKX,
  // Bybit and Bitget, or one of these alone for a coin Binance does not list; with the markets'
  // seed and speed.
  std::vector<std::string> synthetic{};
  binance::SyntheticOptions synthetic_options{};
  // Page origins allowed to read the Binance stand-ins' public routes (the terminal's pages read
  // exchange info there, as from the venue).
  std::vector<std::string> page_origins{"htapp://terminal"};
};

// The symbols a synthetic market can be started for, with their instruments and first prices.
std::vector<std::string> synthetic_symbols();

// Every stand-in exchange on ephemeral 127.0.0.1 ports, with one fault plan and one clock.
// Tests start it in-process; halvern-testbed runs it for the offline demo.
class Testbed {
 public:
  Testbed(boost::asio::io_context& io, Clock& clock, TestbedOptions options = {});
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  Status start();
  void stop();

  binance::StandIn& binance() { return *binance_; }
  bybit::StandIn& bybit() { return *bybit_; }
  okx::StandIn& okx() { return *okx_; }
  bitget::StandIn& bitget() { return *bitget_; }
  // The public market websocket of OKX, Bybit or Bitget.
  PublicFeed& public_feed(FeedVenue venue) { return *public_feeds_[static_cast<int>(venue)]; }
  // From now on, book subscriptions on the public socket of OKX or Bitget receive the recorded
  // frames (OKX.ws.1.0, BITGET.ws.1.0 of the recorded folder) of `recorded_instrument`.
  Status replay_public(FeedVenue venue, const std::string& recorded_instrument, ReplayPace pace);
  Faults& faults() { return faults_; }
  Clock& clock() { return clock_; }

  // Endpoint name → origin for every entry the stand-ins serve: the content of an HT_ENDPOINTS
  // file that points the terminal here.
  std::map<std::string, std::string> endpoints() const;
  std::string endpoints_json() const;

 private:
  Clock& clock_;
  TestbedOptions options_;
  Faults faults_;  // declared before the stand-ins: held requests outlive nothing they point to
  std::unique_ptr<binance::StandIn> binance_;
  std::unique_ptr<bybit::StandIn> bybit_;
  std::unique_ptr<okx::StandIn> okx_;
  std::unique_ptr<bitget::StandIn> bitget_;
  std::unique_ptr<PublicFeed> public_feeds_[3];
};

}  // namespace ht::testbed
