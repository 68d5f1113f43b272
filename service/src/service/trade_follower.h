#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/ws_client.h"

namespace boost::asio {
class io_context;
}

namespace ht::service {

// Follows the public Binance USD-M futures trade stream ("<symbol>@aggTrade") of a changing set
// of symbols and hands every print's price on, so that what the service runs on behalf of a
// trader (paper fills, server-side stops) moves with the market while no terminal is open. One
// socket per symbol; a dropped socket is opened again after a pause while its symbol is still
// followed. Safe from any thread; prints are handed on from a runtime thread with no lock held.
class TradeFollower {
 public:
  using OnPrint = std::function<void(const std::string& symbol, double price)>;

  // `stream_origin` is the venue's futures websocket origin from the endpoint table.
  TradeFollower(boost::asio::io_context& io, net::WsClient ws, std::string stream_origin,
                OnPrint on_print);
  ~TradeFollower();
  TradeFollower(const TradeFollower&) = delete;
  TradeFollower& operator=(const TradeFollower&) = delete;

  // Follows exactly these symbols (upper case) from now on.
  void follow(const std::vector<std::string>& symbols);
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ht::service
