#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/clock.h"
#include "net/loopback_server.h"
#include "testbed/recorded.h"

namespace boost::asio {
class io_context;
}

namespace ht::testbed::binance {

// How recorded frames go out: spaced as they were received (by the stand-in's clock), or as
// fast as the client reads them.
enum class Pace { recorded, fast };

// The market-data websockets of one Binance stand-in: raw streams ("/ws/<stream>") and combined
// streams ({"stream":..,"data":..}), SUBSCRIBE and UNSUBSCRIBE requests, frames a test publishes
// or a recording replays, and the faults a feed must survive. Safe from any thread.
class MarketStreams {
 public:
  MarketStreams(boost::asio::io_context& io, Clock& clock);
  ~MarketStreams();
  MarketStreams(const MarketStreams&) = delete;
  MarketStreams& operator=(const MarketStreams&) = delete;

  // A socket subscribed to `streams`: names as Binance writes them, the symbol in lower case
  // ("btcusdt@aggTrade").
  net::WsSession session(std::vector<std::string> streams, bool combined);

  // Sends one event (its JSON text) to every socket subscribed to `stream`.
  void publish(const std::string& stream, const std::string& data);
  // Sends a text as it is to every socket.
  void push(const std::string& text);
  void close_all(std::uint16_t code = 1000, const std::string& reason = {});
  void reset_all();
  // While silent, no frame goes out (published, pushed or replayed) and the sockets stay open.
  void set_silent(bool silent);
  // Withholds the next `frames` depth updates of `symbol` from each socket open now: a gap in
  // the chain of update ids.
  void drop_depth(const std::string& symbol, int frames);

  // Sockets opened from now on receive the recording's frames of their streams, in order.
  void replay(std::shared_ptr<const Recording> recording, Pace pace);

  // Whether an open socket is subscribed to `stream` (so a publisher may skip building it).
  bool subscribed(const std::string& stream) const;

  int open_sockets() const;
  // Sockets opened since the start.
  int connections() const;
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ht::testbed::binance
