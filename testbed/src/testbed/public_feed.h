#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/clock.h"
#include "net/loopback_server.h"
#include "testbed/binance/synthetic.h"
#include "testbed/book_checksum.h"
#include "testbed/matching.h"
#include "testbed/recorded.h"

namespace boost::asio {
class io_context;
}

// The public market websocket of OKX ("/ws/v5/public"), Bybit ("/v5/public/linear") or Bitget
// ("/v2/ws/public"), written from the venues' documentation: each venue's subscribe request,
// acknowledgement and refusals, its ping, its book channels (OKX "books" with seqId, prevSeqId
// and checksum, "books5", "bbo-tbt"; Bybit "orderbook.50", ".200", ".500" snapshot and delta
// with u and seq, "orderbook.1"; Bitget "books" with checksum and seq, "books1", "books5",
// "books15"), first a snapshot and then changes or whole views, and its trade channel. Books and
// trades come from the synthetic market model, stepped on the clock, or from frames a test pushes
// or a recording replays. Safe from any thread.
namespace ht::testbed {

enum class FeedVenue { okx, bybit, bitget };

// An instrument of the venue's public channels.
struct PublicInstrument {
  std::string name;          // the venue's instrument id: BTC-USDT-SWAP on OKX, BTCUSDT elsewhere
  Instrument instrument;     // tick, and the step in base units
  Fixed contract_value = 0;  // OKX: base units per contract, sizes go out in contracts
};

// A book as the venue's channel holds it: levels best first, price and size as sent, and the
// sequence of the update that made it.
struct BookView {
  std::vector<LevelText> bids;
  std::vector<LevelText> asks;
  std::int64_t seq = 0;
};

// How replayed frames go out: one per 100 ms of the clock, or spaced as they were received.
enum class ReplayPace { step, recorded };

class PublicFeed {
 public:
  PublicFeed(boost::asio::io_context& io, Clock& clock, FeedVenue venue);
  ~PublicFeed();
  PublicFeed(const PublicFeed&) = delete;
  PublicFeed& operator=(const PublicFeed&) = delete;

  Status start(const std::optional<net::TlsIdentity>& tls);
  void stop();
  // ws://127.0.0.1:<port> (wss with TLS); the path is the venue's own.
  std::string origin() const;

  // A synthetic market for the instrument from the next step on; subscribers of its book get a
  // snapshot of its top levels at once. With `matching`, the venue's matching model trades at
  // the market's prints, in order, under the instrument id: resting orders they pass fill, and
  // the venue's mark is the market's last price.
  void add_synthetic(const PublicInstrument& instrument, Fixed price,
                     const binance::SyntheticOptions& options, Market* matching = nullptr);
  // The synthetic market of the instrument drifts to `price`; false without one, or for a price
  // not above zero.
  bool steer(const std::string& instrument, Fixed price);
  // A wall of `qty` in base units (OKX's book shows it in contracts) parked at `price` on the
  // instrument's synthetic market from the next step on; why not, when it cannot rest there.
  std::optional<std::string> park_wall(const std::string& instrument, bool bid, Fixed price,
                                       Fixed qty);

  // The venue lists the instrument without a synthetic market: its channels can be subscribed,
  // and only pushed frames reach them. An instrument neither listed nor synthetic is refused
  // as the venue refuses an unknown one, unless a recording is replayed.
  void list(const std::string& instrument);

  // Sends a text as it is to every open socket.
  void push(const std::string& text);
  // While silent, no market frame goes out (acknowledgements and pongs still do).
  void set_silent(bool silent);
  // While false, the venue's ping goes unanswered (the socket stays open).
  void set_answer_pings(bool answer);
  // Closes every open socket with a normal closure.
  void drop_all();
  // Refuses websocket upgrades (HTTP 503) until the clock has moved on by `period`.
  void refuse_for(std::chrono::milliseconds period);
  // A book subscription from now on receives the recording's book and trade frames of
  // `recorded_instrument`, under the subscribed instrument id, in order.
  void replay(std::shared_ptr<const Recording> recording, std::string recorded_instrument,
              ReplayPace pace);

  // OKX's older "books" form when true: a snapshot pushed to each new subscription and a
  // checksum in every push. OKX today sends neither (the default).
  void set_okx_pushed_snapshots(bool pushed);
  // The synthetic book of an instrument as a new subscriber of the venue's incremental channel
  // (OKX and Bitget "books", Bybit "orderbook.50") is sent it, `depth` levels a side.
  std::optional<BookView> book(const std::string& instrument, std::size_t depth) const;
  // OKX: the data element of GET /api/v5/market/books for the instrument.
  std::optional<boost::json::object> rest_books(const std::string& instrument,
                                                std::size_t depth) const;

  int open_sockets() const;
  // Sockets opened since the start.
  int connections() const;
  // Pings received in the venue's own form (OKX and Bitget "ping", Bybit {"op":"ping"}).
  int pings() const;
  // Whether an open socket has subscribed the book of `instrument` (a replay for it has begun).
  bool subscribed(const std::string& instrument) const;
  // Market frames (book and trade pushes) written to sockets so far.
  int frames_sent() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ht::testbed
