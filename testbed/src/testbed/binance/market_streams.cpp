/*
 * Serves simulated market data streams over WebSocket to connected clients, from live publishing,
 * from a recording, or both. Callbacks built for a connection register its socket when it opens,
 * handle subscription requests and mark it closed; publishing then walks the registered sockets
 * and sends to those subscribed. A recording set beforehand is played by one coroutine per new
 * connection. Callbacks and coroutines share ownership of one state object, so it can outlive the
 * public class, and its mutex guards the socket list, subscriptions and fault switches.
 */
#include "testbed/binance/market_streams.h"

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <map>
#include <mutex>
#include <set>

#include "net/await.h"
#include "net/coroutine_warnings.h"

namespace ht::testbed::binance {
namespace asio = boost::asio;
namespace json = boost::json;

namespace {

struct Socket {
  // Weak, so a registered socket doesn't keep its connection alive; each use locks it and skips an
  // expired peer.
  std::weak_ptr<net::WsPeer> peer;
  std::set<std::string> streams;
  bool combined = false;
  bool open = true;
  std::map<std::string, int> drops;  // depth stream prefix → frames still to withhold
};

std::string lower(std::string s) {
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Holds the io context and clock by reference, so both must outlive every callback and replay that
// still owns the state.
struct MarketStreams::State : std::enable_shared_from_this<State> {
  State(asio::io_context& io, Clock& clock) : io(io), clock(clock) {}
  asio::io_context& io;
  Clock& clock;
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Socket>> sockets;
  std::shared_ptr<const Recording> recording;
  Pace pace = Pace::fast;
  bool stopped = false;
  bool silent = false;
  int connections = 0;

  // Whether `stream` goes to this socket now, counting a withheld depth frame.
  bool wants(Socket& s, const std::string& stream) {
    // Tested before the drop counters, so frames that would not be sent anyway don't use up a
    // withheld one. Call with the mutex held, and once per frame, since a call can change the
    // counters.
    if (silent || !s.open || !s.streams.contains(stream)) return false;
    for (auto& [prefix, left] : s.drops) {
      if (left > 0 && stream.starts_with(prefix)) {
        --left;
        return false;
      }
    }
    return true;
  }

  static std::string framed(const Socket& s, const std::string& stream, const std::string& data) {
    // The data is spliced in as raw JSON, not quoted, so it must already be valid. On a combined
    // socket, stream a@trade with data {"p":1} becomes {"stream":"a@trade","data":{"p":1}}.
    return s.combined ? R"({"stream":")" + stream + R"(","data":)" + data + "}" : data;
  }

  // Runs under the state mutex, as it edits the socket's subscriptions. Replies go out even while
  // the streams are silent, and are never wrapped in the combined envelope.
  void answer(Socket& s, const std::shared_ptr<net::WsPeer>& peer, const std::string& text) {
    boost::system::error_code ec;
    auto doc = json::parse(text, ec);
    // Points into the parsed document; stays null for bad JSON, a non-object or a missing id, and
    // the reply then carries "id":null.
    const json::value* id = nullptr;
    if (!ec && doc.is_object()) id = doc.as_object().if_contains("id");
    json::object reply;
    // The documented replies put the result before the id: {"result":null,"id":1}.
    auto answer_with = [&](const char* key, json::value value) {
      // Boost.JSON objects keep insertion order, so the order of these two assignments is the
      // order on the wire.
      reply[key] = std::move(value);
      reply["id"] = id ? *id : json::value(nullptr);
    };
    const auto* method = !ec && doc.is_object() ? doc.as_object().if_contains("method") : nullptr;
    const auto* params = !ec && doc.is_object() ? doc.as_object().if_contains("params") : nullptr;
    const std::string name = method && method->is_string() ? std::string(method->as_string()) : "";
    if (name == "SUBSCRIBE" || name == "UNSUBSCRIBE") {
      if (!params || !params->is_array()) {
        answer_with("error", {{"code", 2}, {"msg", "Invalid request: missing params"}});
      } else {
        for (const auto& p : params->as_array()) {
          // Entries that aren't strings are passed over, and the request still succeeds.
          // Subscribing twice or removing an unknown stream changes nothing, because the streams
          // form a set.
          if (!p.is_string()) continue;
          const auto stream = std::string(p.as_string());
          if (name == "SUBSCRIBE") {
            s.streams.insert(stream);
          } else {
            s.streams.erase(stream);
          }
        }
        answer_with("result", nullptr);
      }
    } else if (name == "LIST_SUBSCRIPTIONS") {
      json::array list;
      for (const auto& stream : s.streams) list.emplace_back(stream);
      answer_with("result", std::move(list));
    } else {
      answer_with("error",
                  {{"code", ec ? 3 : 2}, {"msg", ec ? "Invalid JSON" : "Invalid request"}});
    }
    peer->send(json::serialize(reply));
  }
};

namespace {

// Sends one text and resumes once it is written, so a replay runs no faster than its reader.
asio::awaitable<bool> send_written(const std::shared_ptr<net::WsPeer>& peer, std::string text) {
  auto ok = co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [&peer](auto handler, std::string text) {
        auto ex = asio::get_associated_executor(handler);
        // The completion handler is move-only; holding it through a shared pointer lets the
        // callback be copied.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        peer->send(std::move(text), [ex, held](bool written) {
          // Posting resumes the coroutine on its own executor rather than inside the peer's write
          // callback.
          asio::post(ex, [held, written]() mutable { std::move (*held)(written); });
        });
      },
      asio::use_awaitable, std::move(text));
  co_return ok;
}

asio::awaitable<void> run_replay(std::shared_ptr<MarketStreams::State> state,
                                 std::shared_ptr<Socket> socket,
                                 std::shared_ptr<const Recording> recording, Pace pace) {
  // Needed before front(), which is undefined on an empty container.
  if (recording->frames.empty()) co_return;
  const auto first = recording->frames.front().received_us;
  const auto start = state->clock.steady();
  for (const auto& frame : recording->frames) {
    if (pace == Pace::recorded) {
      // Offsets are taken from one fixed start, so delays don't add up: a frame received 250000 µs
      // after the first is due 250 ms after start.
      co_await net::sleep_until(state->clock,
                                start + std::chrono::microseconds(frame.received_us - first));
    }
    std::shared_ptr<net::WsPeer> peer;
    std::string text;
    {
      // Held only while choosing the frame and released before the co_await, so a slow reader
      // can't block the other users of the state. Subscriptions are checked per frame, so a change
      // made mid-replay takes effect, and unwanted frames are skipped, not queued.
      std::lock_guard lock(state->mutex);
      if (state->stopped || !socket->open) co_return;
      peer = socket->peer.lock();
      if (!peer || !state->wants(*socket, frame.stream)) continue;
      text = socket->combined ? frame.text : frame_data(frame.text);
    }
    const bool written = co_await send_written(peer, std::move(text));
    if (!written) co_return;
  }
}

}  // namespace

MarketStreams::MarketStreams(asio::io_context& io, Clock& clock)
    : state_(std::make_shared<State>(io, clock)) {}

MarketStreams::~MarketStreams() { stop(); }

net::WsSession MarketStreams::session(std::vector<std::string> streams, bool combined) {
  auto socket = std::make_shared<Socket>();
  for (auto& s : streams) socket->streams.insert(std::move(s));
  socket->combined = combined;
  net::WsSession session;
  session.opened = [state = state_, socket](const std::shared_ptr<net::WsPeer>& peer) {
    std::shared_ptr<const Recording> recording;
    Pace pace = Pace::fast;
    {
      std::lock_guard lock(state->mutex);
      socket->peer = peer;
      ++state->connections;
      // Closed sockets are removed only here, when another connection opens, so other loops must
      // check the open flag themselves.
      std::erase_if(state->sockets, [](const auto& s) { return !s->open; });
      state->sockets.push_back(socket);
      recording = state->recording;
      pace = state->pace;
    }
    if (recording) {
      asio::co_spawn(asio::make_strand(state->io), run_replay(state, socket, recording, pace),
                     asio::detached);
    }
  };
  session.message = [state = state_, socket](const std::shared_ptr<net::WsPeer>& peer,
                                             std::string text) {
    std::lock_guard lock(state->mutex);
    state->answer(*socket, peer, text);
  };
  session.closed = [state = state_, socket](const std::shared_ptr<net::WsPeer>&) {
    std::lock_guard lock(state->mutex);
    socket->open = false;
  };
  return session;
}

// The stream name must match a subscription exactly, including case.
void MarketStreams::publish(const std::string& stream, const std::string& data) {
  std::lock_guard lock(state_->mutex);
  for (const auto& s : state_->sockets) {
    if (!state_->wants(*s, stream)) continue;
    if (auto peer = s->peer.lock()) peer->send(State::framed(*s, stream, data));
  }
}

// Bypasses subscriptions, drop counters and framing: the text reaches every open socket as given,
// unless silent.
void MarketStreams::push(const std::string& text) {
  std::lock_guard lock(state_->mutex);
  for (const auto& s : state_->sockets) {
    if (auto peer = s->peer.lock(); peer && s->open && !state_->silent) peer->send(text);
  }
}

void MarketStreams::set_silent(bool silent) {
  std::lock_guard lock(state_->mutex);
  state_->silent = silent;
}

void MarketStreams::close_all(std::uint16_t code, const std::string& reason) {
  std::lock_guard lock(state_->mutex);
  for (const auto& s : state_->sockets) {
    // The closed callback takes this same non-recursive mutex, so the peer must not invoke it from
    // within this call.
    if (auto peer = s->peer.lock(); peer && s->open) peer->close(code, reason);
  }
}

void MarketStreams::reset_all() {
  std::lock_guard lock(state_->mutex);
  for (const auto& s : state_->sockets) {
    if (auto peer = s->peer.lock(); peer && s->open) peer->reset();
  }
}

void MarketStreams::drop_depth(const std::string& symbol, int frames) {
  std::lock_guard lock(state_->mutex);
  for (const auto& s : state_->sockets) {
    // Counts add up: 2 and then 3 withholds five frames. The prefix for BTCUSDT, btcusdt@depth,
    // also matches btcusdt@depth@100ms. Sockets opened later are unaffected.
    if (s->open) s->drops[lower(symbol) + "@depth"] += frames;
  }
}

// Applies to connections opened afterwards; running replays keep their own recording and pace. A
// null recording turns replay off for new connections.
void MarketStreams::replay(std::shared_ptr<const Recording> recording, Pace pace) {
  std::lock_guard lock(state_->mutex);
  state_->recording = std::move(recording);
  state_->pace = pace;
}

bool MarketStreams::subscribed(const std::string& stream) const {
  std::lock_guard lock(state_->mutex);
  return std::any_of(state_->sockets.begin(), state_->sockets.end(),
                     [&](const auto& s) { return s->open && s->streams.contains(stream); });
}

int MarketStreams::open_sockets() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(std::count_if(state_->sockets.begin(), state_->sockets.end(),
                                        [](const auto& s) { return s->open; }));
}

// Counts every connection ever opened, including those since closed.
int MarketStreams::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

// Ends each replay at its next frame check; sockets stay open and publishing still works.
void MarketStreams::stop() {
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
}

}  // namespace ht::testbed::binance
