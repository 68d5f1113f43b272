/*
 * Keeps one websocket open per followed symbol and turns the trade frames it receives into calls
 * of the print callback. follow() compares the wanted symbols with the link map; a new link goes
 * through open and then one read after another, and a failed connect or read goes through retry
 * back to open. Each link carries a generation number, which the callbacks check under the mutex
 * before they go on, so work left over from a dropped link ends by itself. The callbacks hold the
 * shared State, not the TradeFollower, and so may outlive it.
 */
#include "service/trade_follower.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace ht::service {
namespace json = boost::json;

namespace {

// A dropped socket is opened again after this pause, so a venue that refuses is not hammered.
constexpr std::chrono::seconds kRetry{5};

// The price of an aggregated-trade event, combined ({"stream", "data"}) or raw.
std::optional<double> print_price(const std::string& text) {
  boost::system::error_code ec;
  const auto frame = json::parse(text, ec);
  if (ec || !frame.is_object()) return std::nullopt;
  const auto* data = frame.as_object().if_contains("data");
  const auto& event = data ? *data : frame;
  if (!event.is_object()) return std::nullopt;
  const auto* p = event.as_object().if_contains("p");
  if (!p || !p->is_string()) return std::nullopt;
  const std::string price(p->as_string());
  char* end = nullptr;
  const double value = std::strtod(price.c_str(), &end);
  // strtod stops at the first character it cannot use, so "12.5x" fails the end check. Empty text
  // passes that check but reads as 0, which the last condition refuses.
  if (end != price.c_str() + price.size() || !std::isfinite(value) || value <= 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

struct TradeFollower::State : std::enable_shared_from_this<TradeFollower::State> {
  State(boost::asio::io_context& io, net::WsClient ws, std::string origin, OnPrint on_print)
      : io(io), ws(std::move(ws)), origin(std::move(origin)), on_print(std::move(on_print)) {}

  struct Link {
    // Numbers are handed out from 1 up, so 0 never matches a link that follow() made.
    std::uint64_t generation = 0;
    // Empty while the link is connecting or waiting to retry.
    std::optional<net::WsConnection> socket;
  };

  boost::asio::io_context& io;
  net::WsClient ws;
  std::string origin;
  OnPrint on_print;
  std::mutex mutex;
  std::map<std::string, Link, std::less<>> links;
  std::uint64_t generations = 0;
  bool stopped = false;

  // The caller must hold the mutex. If a symbol is dropped and followed again, its link goes from,
  // say, generation 1 to 2, and a late callback of 1 gets false here.
  bool current(const std::string& symbol, std::uint64_t generation) {
    const auto it = links.find(symbol);
    return !stopped && it != links.end() && it->second.generation == generation;
  }

  void open(const std::string& symbol, std::uint64_t generation) {
    std::string stream;
    for (const char c : symbol)
      stream += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ws.connect(origin + "/public/stream?streams=" + stream + "@aggTrade", {},
               [self = shared_from_this(), symbol,
                generation](net::NetResult<net::WsConnection> connected) {
                 if (!connected) return self->retry(symbol, generation);
                 {
                   std::lock_guard lock(self->mutex);
                   if (!self->current(symbol, generation)) {
                     // The link went away while the connect was under way, when follow() and
                     // stop() had no socket to close, so it is closed here.
                     connected->close();
                     return;
                   }
                   self->links[symbol].socket = *connected;
                 }
                 self->read(symbol, generation, *connected);
               });
  }

  void read(const std::string& symbol, std::uint64_t generation, net::WsConnection socket) {
    socket.read([self = shared_from_this(), symbol, generation,
                 socket](net::NetResult<std::optional<net::WsMessage>> message) {
      if (!message || !*message) return self->retry(symbol, generation);
      {
        std::lock_guard lock(self->mutex);
        // No close is needed: whoever removed the link took its stored socket along to close it.
        if (!self->current(symbol, generation)) return;
      }
      // The lock is released by now, so the callback may itself call follow(). A frame without a
      // usable price is skipped and reading goes on.
      if (const auto price = print_price((*message)->data)) self->on_print(symbol, *price);
      self->read(symbol, generation, socket);
    });
  }

  void retry(const std::string& symbol, std::uint64_t generation) {
    {
      std::lock_guard lock(mutex);
      if (!current(symbol, generation)) return;
      // The link keeps its generation while it waits, so follow() sees the symbol as present and
      // opens no second socket.
      links[symbol].socket.reset();
    }
    // The handler holds the timer, which would otherwise be destroyed on return and cancel its own
    // wait.
    auto timer = std::make_shared<boost::asio::steady_timer>(io, kRetry);
    timer->async_wait(
        [self = shared_from_this(), timer, symbol, generation](const boost::system::error_code&) {
          {
            std::lock_guard lock(self->mutex);
            if (!self->current(symbol, generation)) return;
          }
          self->open(symbol, generation);
        });
  }
};

TradeFollower::TradeFollower(boost::asio::io_context& io, net::WsClient ws,
                             std::string stream_origin, OnPrint on_print)
    : state_(std::make_shared<State>(io, std::move(ws), std::move(stream_origin),
                                     std::move(on_print))) {}

TradeFollower::~TradeFollower() { stop(); }

void TradeFollower::follow(const std::vector<std::string>& symbols) {
  const std::set<std::string> wanted(symbols.begin(), symbols.end());
  std::vector<std::pair<std::string, std::uint64_t>> to_open;
  std::vector<net::WsConnection> to_close;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    for (auto it = state_->links.begin(); it != state_->links.end();) {
      if (wanted.contains(it->first)) {
        ++it;
        continue;
      }
      if (it->second.socket) to_close.push_back(*it->second.socket);
      it = state_->links.erase(it);
    }
    for (const auto& symbol : wanted) {
      if (state_->links.contains(symbol)) continue;
      const auto generation = ++state_->generations;
      state_->links[symbol].generation = generation;
      to_open.emplace_back(symbol, generation);
    }
  }
  // Sockets are closed and opened only after the lock is released, because their callbacks take
  // the same mutex.
  for (auto& socket : to_close) socket.close();
  for (const auto& [symbol, generation] : to_open) state_->open(symbol, generation);
}

void TradeFollower::stop() {
  std::vector<net::WsConnection> to_close;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    for (auto& [symbol, link] : state_->links) {
      if (link.socket) to_close.push_back(*link.socket);
    }
    state_->links.clear();
  }
  for (auto& socket : to_close) socket.close();
}

}  // namespace ht::service
