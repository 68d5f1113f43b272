// Frame received → event written by the host, on loopback, with 20 Binance feeds replaying the
// recorded USD-M streams (shared/data/recorded). Goal: p99 ≤ 1 ms.
//
// A feed sends its book, trades and footprint on a 50 ms tick by design; that wait is the
// batching the pages ask for, not our time. So the feeds run on a manual clock and each round
// measures our own time around it: from the moment the benchmark's thread writes a trade and a
// depth frame onto every feed's socket until that feed has handled both (its book holds the
// frame's update id), plus from the moment the tick comes due until the host has written each of
// the feed's bookDelta, tapeTrade and clusterUpdate lines. All 20 feeds tick together, as the
// worst case of one shared host writer. Figures: p50, p99 and max of that sum in microseconds,
// one sample per event line, and the median and p99 of each of its two stretches (frame_*: sent
// → handled, tick_*: due → written).
//
// The frames are written by the measuring thread itself, as the yardstick's are, not handed to
// a stand-in server's own threads: their wake-ups before a byte reached the socket were nearly
// half of what the frame stretch used to count.
//
// Beside it, round by round in the same run, a bare hand-off of the same frames is the
// yardstick: 20 loopback TCP sockets, each given the round's trade and depth frame with a write
// apiece as ours are, one Asio thread receiving them, a mutex and condition variable queue to one
// writer thread that writes each as a line to a pipe. Its p50 and p99 from send to a socket's
// last line written (ref_*) and the ratios of ours to them are printed beside ours: goals p50 at
// 2 x the reference or less, p99 at 1.5 x or less.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../tests/feed/recorded_frames.h"
#include "app/app_handle.h"
#include "app/runtime.h"
#include "feed/feed_network.h"
#include "feed/feed_state.h"
#include "host/line_host.h"
#include "ipc/dispatcher.h"
#include "net/loopback_server.h"

namespace ht {
namespace {

namespace json = boost::json;
using Steady = std::chrono::steady_clock;

constexpr int kFeeds = 20;
constexpr int kWarmUpRounds = 20;
constexpr int kRounds = 520;
constexpr std::int64_t kStartMs = 1'700'000'000'000;
const char* const kSources[] = {"SUSHIUSDT", "AKROUSDT", "KEEPUSDT", "CTKUSDT"};

// One recorded symbol: its snapshot and, from the frame that bridges it on, its depth events
// and its trades.
struct Source {
  std::string snapshot;
  std::uint64_t last_update_id = 0;
  std::vector<json::object> depth;
  std::vector<json::object> trades;
};

Source load_source(const std::string& symbol) {
  Source source;
  for (const auto& reply : recorded::rest_replies("BINANCE_FUTURES.http.0.0")) {
    if (recorded::url_symbol(reply.url) != symbol) continue;
    source.snapshot = reply.body;
    source.last_update_id = json::parse(reply.body).at("lastUpdateId").to_number<std::uint64_t>();
  }
  std::string lower = symbol;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& frame : recorded::ws_frames("BINANCE_FUTURES.ws.1.0")) {
    auto doc = json::parse(frame.text);
    if (!doc.at("stream").as_string().starts_with(lower + "@")) continue;
    auto& data = doc.at("data").as_object();
    if (data.at("e") == "depthUpdate" &&
        data.at("u").to_number<std::uint64_t>() >= source.last_update_id) {
      source.depth.push_back(data);
    } else if (data.at("e") == "aggTrade") {
      source.trades.push_back(data);
    }
  }
  if (source.snapshot.empty() || source.depth.size() < 2 || source.trades.empty()) {
    throw std::runtime_error("recorded frames of " + symbol + " missing in " + recorded::dir());
  }
  return source;
}

// The frames of one feed, round by round: the recorded depth events in a loop, their update ids
// moved on every pass so the chain never breaks, and the recorded trades stamped with the
// feed's clock.
struct FeedScript {
  std::string symbol;
  std::string snapshot;
  std::uint64_t snapshot_id = 0;  // what the book holds once the snapshot is loaded
  std::vector<std::string> trade_texts;
  std::vector<std::string> depth_texts;
  std::vector<std::uint64_t> depth_u;
};

FeedScript script_for(const Source& source, std::string symbol, int rounds) {
  FeedScript script;
  script.symbol = std::move(symbol);
  script.snapshot = source.snapshot;
  script.snapshot_id = source.last_update_id - 1;
  const std::uint64_t shift = source.depth.back().at("u").to_number<std::uint64_t>() -
                              source.depth.front().at("pu").to_number<std::uint64_t>();
  for (int r = 0; r < rounds; ++r) {
    const std::size_t pass = static_cast<std::size_t>(r) / source.depth.size();
    json::object depth = source.depth[static_cast<std::size_t>(r) % source.depth.size()];
    for (const char* id : {"U", "u", "pu"}) {
      depth[id] = depth.at(id).to_number<std::uint64_t>() + pass * shift;
    }
    script.depth_u.push_back(depth.at("u").to_number<std::uint64_t>());
    script.depth_texts.push_back(R"({"stream":"x@depth@100ms","data":)" + json::serialize(depth) +
                                 "}");
    json::object trade = source.trades[static_cast<std::size_t>(r) % source.trades.size()];
    trade["T"] = kStartMs + 50 * r;
    script.trade_texts.push_back(R"({"stream":"x@trade","data":)" + json::serialize(trade) + "}");
  }
  return script;
}

class BenchApp final : public AppHandle {
 public:
  std::optional<std::filesystem::path> app_data_dir() const override { return std::nullopt; }
  ManagedStates& states() override { return states_; }

 private:
  ManagedStates states_;
};

// The stand-in exchange's REST end: depth snapshots and server time.
class Exchange {
 public:
  Exchange(boost::asio::io_context& io, const std::vector<FeedScript>& scripts, Clock& clock)
      : server_(io, {}, [&scripts, &clock](net::ServerRequest request, net::Responder reply) {
          if (request.path == "/fapi/v1/time") {
            reply.send({200,
                        "application/json",
                        {},
                        R"({"serverTime":)" + std::to_string(clock.wall_ms()) + "}"});
            return;
          }
          for (const auto& s : scripts) {
            if (request.query.find("symbol=" + s.symbol + "&") != std::string::npos) {
              reply.send({200, "application/json", {}, s.snapshot});
              return;
            }
          }
          reply.send({404, "application/json", {}, "{}"});
        }) {
    if (!server_.start().ok()) throw std::runtime_error("the benchmark's exchange did not start");
  }

  std::string origin() const { return server_.origin(false); }

 private:
  net::LoopbackServer server_;
};

// The stand-in exchange's websocket end: one combined stream per feed, accepted on a thread of its
// own, whose frames the benchmark's thread writes straight onto the socket, as the yardstick
// writes its lines. A sender behind a thread pool would add its own wake-ups to every round,
// counted as ours.
class StreamServer {
 public:
  using Stream = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

  explicit StreamServer(int connections)
      : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    accepting_ = std::thread([this, connections] {
      for (int i = 0; i < connections; ++i) {
        if (!accept_one()) return;
      }
    });
  }

  ~StreamServer() {
    // Shutting the listener down ends an accept still waiting (a feed that never connected).
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    accepting_.join();
  }

  std::string origin() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }

  // The stream of the symbol once its feed has connected; used by one thread only from then on.
  Stream* stream(const std::string& symbol) {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(symbol);
    return it == streams_.end() ? nullptr : it->second.get();
  }

 private:
  bool accept_one() {
    namespace beast = boost::beast;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) return false;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
    auto stream = std::make_unique<Stream>(std::move(socket));
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    beast::http::read(stream->next_layer(), buffer, request, ec);
    if (ec) return false;
    stream->accept(request, ec);
    if (ec) return false;
    stream->text(true);
    // /public/stream?streams=<symbol>@depth@100ms/...
    const std::string target(request.target());
    const auto at = target.find("streams=");
    const auto end = target.find('@', at);
    if (at == std::string::npos || end == std::string::npos) return false;
    std::string symbol = target.substr(at + 8, end - at - 8);
    for (auto& c : symbol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::lock_guard lock(mutex_);
    streams_[symbol] = std::move(stream);
    return true;
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread accepting_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Stream>> streams_;
};

// The yardstick's hand-off: what any program that reads sockets on one thread and writes lines on
// another must at least spend.
class BareHandOff {
 public:
  explicit BareHandOff(int sockets) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    pipe_read_ = fds[0];
    pipe_write_ = fds[1];
    drain_ = std::thread([fd = pipe_read_] {
      char buffer[65536];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
    });
    using boost::asio::ip::tcp;
    tcp::acceptor acceptor(io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    for (int i = 0; i < sockets; ++i) {
      auto& client = clients_.emplace_back(io_);
      client.connect(acceptor.local_endpoint());
      client.set_option(tcp::no_delay(true));
      servers_.push_back(std::make_unique<Receiver>(acceptor.accept()));
    }
    for (std::size_t i = 0; i < servers_.size(); ++i) read(i);
    receiving_ = std::thread([this] { io_.run(); });
    writer_ = std::thread([this] { write_lines(); });
  }

  ~BareHandOff() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    queued_.notify_all();
    writer_.join();
    work_.reset();
    io_.stop();
    receiving_.join();
    ::close(pipe_write_);
    drain_.join();
    ::close(pipe_read_);
  }

  // Writes the lines on every socket, each with a write of its own, as ours get their frames;
  // each sample is one socket's last line, sent to written, in us.
  void round(const std::vector<std::string>& lines, std::vector<double>& samples) {
    {
      std::lock_guard lock(mutex_);
      written_.clear();
      written_goal_ = clients_.size() * lines.size();
    }
    const auto sent = Steady::now();
    for (auto& client : clients_) {
      for (const auto& line : lines) boost::asio::write(client, boost::asio::buffer(line));
    }
    std::unique_lock lock(mutex_);
    if (!all_written_.wait_for(lock, std::chrono::seconds(10),
                               [&] { return written_.size() == written_goal_; })) {
      throw std::runtime_error("the bare hand-off lost a line");
    }
    std::vector<Steady::time_point> last(clients_.size());
    for (const auto& [socket, at] : written_) last[socket] = std::max(last[socket], at);
    for (const auto at : last) {
      samples.push_back(std::chrono::duration<double, std::micro>(at - sent).count());
    }
  }

 private:
  struct Receiver {
    explicit Receiver(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
    boost::asio::ip::tcp::socket socket;
    char buffer[65536];
    std::string pending;
  };

  void read(std::size_t i) {
    auto& r = *servers_[i];
    r.socket.async_read_some(boost::asio::buffer(r.buffer),
                             [this, i](boost::system::error_code ec, std::size_t n) {
                               if (ec) return;
                               auto& r = *servers_[i];
                               r.pending.append(r.buffer, n);
                               std::size_t end;
                               while ((end = r.pending.find('\n')) != std::string::npos) {
                                 {
                                   std::lock_guard lock(mutex_);
                                   queue_.emplace_back(i, r.pending.substr(0, end + 1));
                                 }
                                 queued_.notify_one();
                                 r.pending.erase(0, end + 1);
                               }
                               read(i);
                             });
  }

  void write_lines() {
    std::unique_lock lock(mutex_);
    while (true) {
      queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      auto [socket, line] = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      [[maybe_unused]] const auto n = ::write(pipe_write_, line.data(), line.size());
      const auto at = Steady::now();
      lock.lock();
      written_.emplace_back(socket, at);
      if (written_.size() == written_goal_) all_written_.notify_all();
    }
  }

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
      io_.get_executor()};
  std::vector<boost::asio::ip::tcp::socket> clients_;
  std::vector<std::unique_ptr<Receiver>> servers_;
  int pipe_read_ = -1;
  int pipe_write_ = -1;
  std::thread drain_;
  std::thread receiving_;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable all_written_;
  std::deque<std::pair<std::size_t, std::string>> queue_;  // socket, line
  std::vector<std::pair<std::size_t, Steady::time_point>> written_;
  std::size_t written_goal_ = 0;
  bool stopping_ = false;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

void BM_FrameToEventWritten20Feeds(benchmark::State& state) {
  std::vector<Source> sources;
  for (const char* s : kSources) sources.push_back(load_source(s));
  std::vector<FeedScript> scripts;
  for (int i = 0; i < kFeeds; ++i) {
    scripts.push_back(script_for(sources[static_cast<std::size_t>(i) % sources.size()],
                                 "F" + std::to_string(100 + i) + "USDT", kRounds));
  }

  ManualClock clock(kStartMs);
  Runtime exchange_runtime(2);
  Exchange exchange(exchange_runtime.context(), scripts, clock);
  StreamServer streams(kFeeds);

  BenchApp app;
  Runtime runtime(default_runtime_threads());
  app.set_runtime(&runtime);
  auto feeds = std::make_shared<FeedState>();
  app.states().manage(feeds);
  auto endpoints = EndpointTable::defaults();
  const auto overrides = json::serialize(json::object{{"binance.futures.ws", streams.origin()},
                                                      {"binance.futures.rest", exchange.origin()}});
  if (!endpoints.apply_overrides(overrides).ok()) throw std::runtime_error("endpoints");
  feeds->settings = FeedSettings{std::move(endpoints), &clock};

  // The host's writer: every line goes out with one write, as halvern-core writes to its pipe.
  struct Written {
    Steady::time_point at;
    int feed;
    int kind;  // 0 the book, 1 tapeTrade, 2 clusterUpdate
  };
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::mutex written_mutex;
  std::condition_variable written_changed;
  std::vector<Written> written;
  std::size_t written_goal = 0;
  written.reserve(static_cast<std::size_t>(kFeeds * kRounds * 4));
  LineHost host(app, ipc::application_commands(), [&](const std::string& line) {
    std::string out = line;
    out += '\n';
    [[maybe_unused]] const auto n = ::write(sink, out.data(), out.size());
    const auto at = Steady::now();
    int kind = -1;
    if (line.starts_with(R"({"event":"bookDelta")") ||
        line.starts_with(R"({"event":"bookSnapshot")")) {
      kind = 0;
    }
    if (line.starts_with(R"({"event":"tapeTrade")")) kind = 1;
    if (line.starts_with(R"({"event":"clusterUpdate")")) kind = 2;
    if (kind < 0) return;
    const auto symbol = line.find("\"symbol\":\"F1");
    if (symbol == std::string::npos) return;
    const int feed = std::stoi(line.substr(symbol + 12, 2));  // F1<nn>USDT
    std::lock_guard lock(written_mutex);
    written.push_back({at, feed, kind});
    // Only the round's last line wakes the benchmark, which would otherwise compete with the
    // feeds for the processors on every line.
    if (written.size() >= written_goal) written_changed.notify_all();
  });

  for (int i = 0; i < kFeeds; ++i) {
    host.handle(R"({"id":)" + std::to_string(i) +
                R"(,"cmd":"subscribe_symbol","args":{"symbol":")" + scripts[i].symbol + R"("}})");
  }
  host.wait_until_answered();
  std::vector<std::shared_ptr<SharedBook>> books;
  std::vector<StreamServer::Stream*> peers;
  const auto bound = Steady::now() + std::chrono::seconds(30);
  for (const auto& s : scripts) {
    std::shared_ptr<SharedBook> book;
    {
      std::lock_guard lock(feeds->mutex);
      book = feeds->feeds.at(s.symbol).book;
    }
    StreamServer::Stream* peer = nullptr;
    while (!(peer = streams.stream(s.symbol)) && Steady::now() < bound) std::this_thread::yield();
    while (Steady::now() < bound) {
      std::lock_guard lock(book->mutex);
      if (book->book.last_update_id == s.snapshot_id) break;
    }
    if (!peer || Steady::now() >= bound) throw std::runtime_error("a feed did not start");
    books.push_back(std::move(book));
    peers.push_back(peer);
  }

  std::vector<double> samples;
  std::vector<double> frame_stretch;  // sent → handled
  std::vector<double> tick_stretch;   // due → written
  std::vector<double> reference;      // the bare hand-off, sent → written
  BareHandOff bare(kFeeds);
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      // The yardstick's round first, in the same moment of a shared machine as ours, with the
      // same two frames per socket.
      const auto r_at = static_cast<std::size_t>(r);
      std::vector<double> ignored;
      bare.round({scripts[0].trade_texts[r_at] + "\n", scripts[0].depth_texts[r_at] + "\n"},
                 r >= kWarmUpRounds ? reference : ignored);
      std::size_t first_line = 0;
      {
        std::lock_guard lock(written_mutex);
        first_line = written.size();
        written_goal = first_line + static_cast<std::size_t>(kFeeds * 3);
      }
      const auto sent = Steady::now();
      for (int i = 0; i < kFeeds; ++i) {
        peers[i]->write(boost::asio::buffer(scripts[i].trade_texts[r]));
        peers[i]->write(boost::asio::buffer(scripts[i].depth_texts[r]));
      }
      // Handled: the depth frame, sent after the trade on the same socket, is in the book.
      std::vector<Steady::time_point> handled(kFeeds);
      int left = kFeeds;
      const auto give_up = Steady::now() + std::chrono::seconds(10);
      while (left > 0) {
        if (Steady::now() > give_up) throw std::runtime_error("a frame was not handled");
        std::this_thread::yield();
        for (int i = 0; i < kFeeds; ++i) {
          if (handled[i] != Steady::time_point{}) continue;
          // Only a free book is looked at: waiting on its lock would make the feed that holds it
          // wake this thread on every update, a cost of the looking and not of the feed.
          std::unique_lock lock(books[i]->mutex, std::try_to_lock);
          if (lock && books[i]->book.last_update_id == scripts[i].depth_u[r]) {
            handled[i] = Steady::now();
            --left;
          }
        }
      }
      const auto due = Steady::now();
      clock.advance(std::chrono::milliseconds(50));
      std::unique_lock lock(written_mutex);
      const bool all = written_changed.wait_for(lock, std::chrono::seconds(10), [&] {
        return written.size() - first_line >= static_cast<std::size_t>(kFeeds * 3);
      });
      if (!all) throw std::runtime_error("a feed did not write its events");
      if (r < kWarmUpRounds) continue;
      for (std::size_t k = first_line; k < written.size(); ++k) {
        const auto& w = written[k];
        const auto ours = (handled[w.feed] - sent) + (w.at - due);
        samples.push_back(std::chrono::duration<double, std::micro>(ours).count());
        frame_stretch.push_back(
            std::chrono::duration<double, std::micro>(handled[w.feed] - sent).count());
        tick_stretch.push_back(std::chrono::duration<double, std::micro>(w.at - due).count());
      }
    }
  }
  ::close(sink);
  state.counters["p50_us"] = percentile(samples, 0.50);
  state.counters["p99_us"] = percentile(samples, 0.99);
  state.counters["max_us"] = percentile(samples, 1.0);
  state.counters["samples"] = static_cast<double>(samples.size());
  state.counters["frame_p50_us"] = percentile(frame_stretch, 0.50);
  state.counters["frame_p99_us"] = percentile(frame_stretch, 0.99);
  state.counters["tick_p50_us"] = percentile(tick_stretch, 0.50);
  state.counters["tick_p99_us"] = percentile(tick_stretch, 0.99);
  state.counters["goal_p99_us"] = 1000;
  state.counters["ref_p50_us"] = percentile(reference, 0.50);
  state.counters["ref_p99_us"] = percentile(reference, 0.99);
  state.counters["ratio_p50"] = percentile(samples, 0.50) / percentile(reference, 0.50);
  state.counters["ratio_p99"] = percentile(samples, 0.99) / percentile(reference, 0.99);

  for (int i = 0; i < kFeeds; ++i) {
    host.handle(R"({"id":0,"cmd":"unsubscribe_symbol","args":{"symbol":")" + scripts[i].symbol +
                R"("}})");
  }
  host.wait_until_answered();
  runtime.shutdown();
  app.events().set_window_sink(nullptr);
}
BENCHMARK(BM_FrameToEventWritten20Feeds)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ht
