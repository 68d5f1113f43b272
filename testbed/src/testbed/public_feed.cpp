#include "testbed/public_feed.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <climits>
#include <map>
#include <mutex>
#include <set>

#include "net/await.h"
#include "testbed/binance/synthetic_model.h"
#include "testbed/book_checksum.h"

namespace ht::testbed {
namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::chrono::milliseconds kStep{100};

const char* venue_path(FeedVenue venue) {
  switch (venue) {
    case FeedVenue::okx:
      return "/ws/v5/public";
    case FeedVenue::bybit:
      return "/v5/public/linear";
    case FeedVenue::bitget:
      return "/v2/ws/public";
  }
  return "";
}

// Levels each venue's book channel carries: OKX "books" 400, Bybit "orderbook.50" 50, Bitget
// "books" the whole book.
std::size_t venue_depth(FeedVenue venue) {
  switch (venue) {
    case FeedVenue::okx:
      return 400;
    case FeedVenue::bybit:
      return 50;
    case FeedVenue::bitget:
      return SIZE_MAX;
  }
  return 0;
}

struct Socket {
  std::weak_ptr<net::WsPeer> peer;
  bool open = true;
  std::string conn_id;
  std::set<std::string> books;   // instrument ids
  std::set<std::string> trades;  // instrument ids
  bool replaying = false;
};

// The top levels of one side as the channel carries them: price in ticks to size.
using View = std::map<std::int64_t, Fixed>;

struct SyntheticInstrument {
  SyntheticInstrument(const PublicInstrument& p, const binance::SyntheticStart& start)
      : inst(p),
        model(start),
        price_places(decimals_of(p.instrument.tick)),
        size_places(decimals_of(p.contract_value > 0 ? div(p.instrument.step, p.contract_value)
                                                     : p.instrument.step)) {}

  PublicInstrument inst;
  binance::SyntheticModel model;
  int price_places;
  int size_places;
  View bids;
  View asks;
  // The book's sequence (OKX seqId, Bybit u, Bitget seq): the update that made the current
  // view. It starts well above 1, since Bybit's u = 1 marks a snapshot after a restart.
  std::int64_t seq = 1000;
  std::int64_t trade_id = 0;

  std::string price(std::int64_t ticks) const {
    return format_fixed(ticks * inst.instrument.tick, price_places);
  }
  std::string price_of(Fixed value) const { return format_fixed(value, price_places); }
  // Sizes in the channel's unit: contracts on OKX.
  std::string size(Fixed qty) const {
    return format_fixed(inst.contract_value > 0 ? div(qty, inst.contract_value) : qty, size_places);
  }

  // The model's book cut to the channel's depth.
  std::pair<View, View> top(std::size_t depth) const {
    View b, a;
    for (auto it = model.book().bids.rbegin(); it != model.book().bids.rend() && b.size() < depth;
         ++it) {
      b.insert(*it);
    }
    for (auto it = model.book().asks.begin(); it != model.book().asks.end() && a.size() < depth;
         ++it) {
      a.insert(*it);
    }
    return {std::move(b), std::move(a)};
  }
};

// Changes from one view to the next: every level that differs, 0 for one that left.
View diff(const View& before, const View& after) {
  View out;
  for (const auto& [ticks, qty] : before) {
    if (!after.contains(ticks)) out[ticks] = 0;
  }
  for (const auto& [ticks, qty] : after) {
    auto it = before.find(ticks);
    if (it == before.end() || it->second != qty) out[ticks] = qty;
  }
  return out;
}

std::string hex_id(std::uint64_t n) { return fmt::format("{:08x}", n * 2654435761u % 0xFFFFFFFFu); }

asio::awaitable<bool> send_written(const std::shared_ptr<net::WsPeer>& peer, std::string text) {
  auto ok = co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [&peer](auto handler, std::string text) {
        auto ex = asio::get_associated_executor(handler);
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        peer->send(std::move(text), [ex, held](bool written) {
          asio::post(ex, [held, written]() mutable { std::move (*held)(written); });
        });
      },
      asio::use_awaitable, std::move(text));
  co_return ok;
}

}  // namespace

struct PublicFeed::State : std::enable_shared_from_this<State> {
  State(asio::io_context& io, Clock& clock, FeedVenue venue) : io(io), clock(clock), venue(venue) {}

  asio::io_context& io;
  Clock& clock;
  const FeedVenue venue;
  std::unique_ptr<net::LoopbackServer> server;

  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Socket>> sockets;
  std::map<std::string, std::unique_ptr<SyntheticInstrument>> synthetic;
  double speed = 1;
  bool driving = false;
  bool stopped = false;
  bool silent = false;
  Clock::SteadyTime refuse_until{};
  std::uint64_t connections = 0;
  int frames = 0;
  std::shared_ptr<const Recording> recording;
  std::string recorded_instrument;
  ReplayPace pace = ReplayPace::step;
  // OKX's older "books" form: a snapshot pushed to each new subscription and a checksum in every
  // push. Off by default, as OKX runs today.
  bool okx_snapshots = false;

  // Under the lock: a market frame to every socket that wants it.
  void deliver(const std::string& text, const std::string& inst, bool book) {
    if (silent) return;
    for (const auto& s : sockets) {
      if (!s->open || s->replaying || !(book ? s->books : s->trades).contains(inst)) continue;
      if (auto peer = s->peer.lock()) {
        peer->send(text);
        ++frames;
      }
    }
  }

  json::array rows(const SyntheticInstrument& m, const View& side, bool bids) const {
    json::array out;
    const auto row = [&](std::int64_t ticks, Fixed qty) {
      json::array r{json::string(m.price(ticks)), json::string(m.size(qty))};
      if (venue == FeedVenue::okx) {
        // OKX rows: price, size, a deprecated "0", and the number of orders at the level.
        r.emplace_back("0");
        r.emplace_back(qty == 0 ? "0" : "1");
      }
      out.push_back(std::move(r));
    };
    if (bids) {
      for (auto it = side.rbegin(); it != side.rend(); ++it) row(it->first, it->second);
    } else {
      for (const auto& [ticks, qty] : side) row(ticks, qty);
    }
    return out;
  }

  std::int32_t checksum(const SyntheticInstrument& m) const {
    std::vector<LevelText> b, a;
    for (auto it = m.bids.rbegin(); it != m.bids.rend() && b.size() < 25; ++it) {
      b.emplace_back(m.price(it->first), m.size(it->second));
    }
    for (auto it = m.asks.begin(); it != m.asks.end() && a.size() < 25; ++it) {
      a.emplace_back(m.price(it->first), m.size(it->second));
    }
    return book_checksum(b, a);
  }

  // The book push of the venue: the whole view when `snapshot`, else the changes given. A
  // snapshot, sent to one new subscriber, carries the current sequence and changes no one's: the
  // next update follows it for every socket alike. An update takes the next sequence.
  std::string book_frame(SyntheticInstrument& m, const View& bids, const View& asks, bool snapshot,
                         std::int64_t now) {
    const auto& name = m.inst.name;
    const std::int64_t prev = snapshot ? -1 : m.seq;
    if (!snapshot) ++m.seq;
    switch (venue) {
      case FeedVenue::okx: {
        // Since OKX delisted the checksum (https://www.okx.com/docs-v5/log_en, "Delist initial
        // snapshot and checksum field in order book channels") the field is sent as 0.
        json::object data{{"asks", rows(m, asks, false)},
                          {"bids", rows(m, bids, true)},
                          {"ts", std::to_string(now)},
                          {"checksum", okx_snapshots ? checksum(m) : 0},
                          {"prevSeqId", prev},
                          {"seqId", m.seq}};
        return json::serialize(
            json::object{{"arg", json::object{{"channel", "books"}, {"instId", name}}},
                         {"action", snapshot ? "snapshot" : "update"},
                         {"data", json::array{std::move(data)}}});
      }
      case FeedVenue::bybit: {
        json::object data{{"s", name},
                          {"b", rows(m, bids, true)},
                          {"a", rows(m, asks, false)},
                          {"u", m.seq},
                          {"seq", m.seq * 10}};
        return json::serialize(json::object{{"topic", "orderbook.50." + name},
                                            {"type", snapshot ? "snapshot" : "delta"},
                                            {"ts", now},
                                            {"data", std::move(data)},
                                            {"cts", now}});
      }
      case FeedVenue::bitget: {
        json::object data{{"asks", rows(m, asks, false)},
                          {"bids", rows(m, bids, true)},
                          {"checksum", checksum(m)},
                          {"seq", m.seq},
                          {"ts", std::to_string(now)}};
        return json::serialize(json::object{
            {"action", snapshot ? "snapshot" : "update"},
            {"arg",
             json::object{{"instType", "USDT-FUTURES"}, {"channel", "books"}, {"instId", name}}},
            {"data", json::array{std::move(data)}},
            {"ts", now}});
      }
    }
    return {};
  }

  std::string trade_frame(SyntheticInstrument& m, const std::vector<binance::SyntheticTrade>& list,
                          std::int64_t now) {
    const auto& name = m.inst.name;
    json::array data;
    for (const auto& t : list) {
      const auto id = std::to_string(++m.trade_id);
      switch (venue) {
        case FeedVenue::okx:
          data.push_back(json::object{{"instId", name},
                                      {"tradeId", id},
                                      {"px", m.price_of(t.price)},
                                      {"sz", m.size(t.qty)},
                                      {"side", t.buyer_maker ? "sell" : "buy"},
                                      {"ts", std::to_string(now)},
                                      {"count", "1"}});
          break;
        case FeedVenue::bybit:
          data.push_back(json::object{{"T", now},
                                      {"s", name},
                                      {"S", t.buyer_maker ? "Sell" : "Buy"},
                                      {"v", m.size(t.qty)},
                                      {"p", m.price_of(t.price)},
                                      {"L", t.buyer_maker ? "MinusTick" : "PlusTick"},
                                      {"i", id},
                                      {"BT", false}});
          break;
        case FeedVenue::bitget:
          data.push_back(json::object{{"ts", std::to_string(now)},
                                      {"price", m.price_of(t.price)},
                                      {"size", m.size(t.qty)},
                                      {"side", t.buyer_maker ? "sell" : "buy"},
                                      {"tradeId", id}});
          break;
      }
    }
    switch (venue) {
      case FeedVenue::okx:
        return json::serialize(
            json::object{{"arg", json::object{{"channel", "trades"}, {"instId", name}}},
                         {"data", std::move(data)}});
      case FeedVenue::bybit:
        return json::serialize(json::object{{"topic", "publicTrade." + name},
                                            {"type", "snapshot"},
                                            {"ts", now},
                                            {"data", std::move(data)}});
      case FeedVenue::bitget:
        return json::serialize(json::object{
            {"action", "update"},
            {"arg",
             json::object{{"instType", "USDT-FUTURES"}, {"channel", "trade"}, {"instId", name}}},
            {"data", std::move(data)},
            {"ts", now}});
    }
    return {};
  }

  void step_all(std::int64_t now) {
    for (auto& [name, m] : synthetic) {
      auto step = m->model.next(now);
      auto [b, a] = m->top(venue_depth(venue));
      const View db = diff(m->bids, b), da = diff(m->asks, a);
      m->bids = std::move(b);
      m->asks = std::move(a);
      if (!db.empty() || !da.empty()) deliver(book_frame(*m, db, da, false, now), name, true);
      if (!step.trades.empty()) deliver(trade_frame(*m, step.trades, now), name, false);
    }
  }

  void launch() {
    if (driving || stopped || synthetic.empty() || !server) return;
    driving = true;
    asio::co_spawn(asio::make_strand(io), drive(shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> drive(std::shared_ptr<State> state) {
    const auto steady0 = state->clock.steady();
    const auto wall0 = state->clock.wall_ms();
    std::chrono::microseconds period;
    {
      std::lock_guard lock(state->mutex);
      period = std::chrono::microseconds(std::max<std::int64_t>(
          1, static_cast<std::int64_t>(1e5 / (state->speed > 0 ? state->speed : 1))));
    }
    std::int64_t n = 0;
    while (true) {
      const bool woke = co_await net::sleep_until(state->clock, steady0 + period * (n + 1));
      std::lock_guard lock(state->mutex);
      if (!woke || state->stopped) co_return;
      while (steady0 + period * (n + 1) <= state->clock.steady()) {
        ++n;
        state->step_all(wall0 +
                        std::chrono::duration_cast<std::chrono::milliseconds>(period * n).count());
      }
    }
  }

  static asio::awaitable<void> run_replay(std::shared_ptr<State> state,
                                          std::shared_ptr<Socket> socket,
                                          std::shared_ptr<const Recording> recording,
                                          std::string from, std::string to, ReplayPace pace,
                                          Clock::SteadyTime start) {
    std::int64_t first_us = -1;
    std::int64_t n = 0;
    for (const auto& frame : recording->frames) {
      boost::system::error_code ec;
      auto doc = json::parse(frame.text, ec);
      if (ec || !doc.is_object()) continue;
      auto* arg = doc.as_object().if_contains("arg");
      if (!arg || !arg->is_object() || doc.as_object().contains("event")) continue;
      auto& a = arg->as_object();
      const auto* inst = a.if_contains("instId");
      const auto* channel = a.if_contains("channel");
      if (!inst || !channel || *inst != json::value(from)) continue;
      if (*channel != "books" && *channel != "trades" && *channel != "trade") continue;
      a["instId"] = to;
      if (first_us < 0) first_us = frame.received_us;
      const auto at = pace == ReplayPace::step
                          ? start + kStep * ++n
                          : start + std::chrono::microseconds(frame.received_us - first_us);
      co_await net::sleep_until(state->clock, at);
      std::shared_ptr<net::WsPeer> peer;
      {
        std::lock_guard lock(state->mutex);
        if (state->stopped || !socket->open) co_return;
        peer = socket->peer.lock();
        if (!peer) co_return;
        if (state->silent) continue;
        ++state->frames;
      }
      std::string text = json::serialize(doc);
      const bool written = co_await send_written(peer, std::move(text));
      if (!written) co_return;
    }
  }

  // Under the lock: one subscribe request of the venue's form, answered.
  void subscribe(Socket& s, const std::shared_ptr<net::WsPeer>& peer, const json::object& request) {
    const auto* args = request.if_contains("args");
    std::vector<std::pair<std::string, bool>> added;  // instrument, book
    const auto now = clock.wall_ms();
    if (venue == FeedVenue::bybit) {
      json::object ack{{"success", true}, {"ret_msg", ""}, {"conn_id", s.conn_id}};
      if (const auto* id = request.if_contains("req_id")) ack["req_id"] = *id;
      ack["op"] = "subscribe";
      std::string bad;
      if (args && args->is_array()) {
        for (const auto& topic : args->as_array()) {
          const std::string t = topic.is_string() ? std::string(topic.as_string()) : "";
          if (t.starts_with("orderbook.50.")) {
            added.emplace_back(t.substr(13), true);
          } else if (t.starts_with("publicTrade.")) {
            added.emplace_back(t.substr(12), false);
          } else {
            bad = t;
          }
        }
      } else {
        bad = "args";
      }
      if (!bad.empty()) {
        ack["success"] = false;
        ack["ret_msg"] = "error:handler not found,topic:" + bad;
        added.clear();
      }
      peer->send(json::serialize(ack));
    } else {
      const char* trade_channel = venue == FeedVenue::okx ? "trades" : "trade";
      for (const auto& item : args && args->is_array() ? args->as_array() : json::array{}) {
        const auto* arg = item.if_object();
        const auto* channel = arg ? arg->if_contains("channel") : nullptr;
        const auto* inst = arg ? arg->if_contains("instId") : nullptr;
        const bool type_ok =
            venue == FeedVenue::okx || (arg && arg->contains("instType") &&
                                        arg->at("instType") == json::value("USDT-FUTURES"));
        const bool book = channel && *channel == "books";
        const bool trade = channel && *channel == trade_channel;
        if (!inst || !inst->is_string() || !(book || trade) || !type_ok) {
          json::object error{{"event", "error"}};
          if (venue == FeedVenue::okx) {
            error["code"] = "60018";
            error["msg"] = "Wrong URL or channel:" + json::serialize(item) + " doesn't exist.";
            error["connId"] = s.conn_id;
          } else {
            error["arg"] = item;
            error["code"] = 30001;
            error["msg"] =
                "instType:" +
                std::string(arg && arg->contains("instType") && arg->at("instType").is_string()
                                ? arg->at("instType").as_string().c_str()
                                : "") +
                " doesn't exist";
          }
          peer->send(json::serialize(error));
          continue;
        }
        json::object ack{{"event", "subscribe"}, {"arg", item}};
        if (venue == FeedVenue::okx) ack["connId"] = s.conn_id;
        peer->send(json::serialize(ack));
        added.emplace_back(std::string(inst->as_string()), book);
      }
    }
    for (const auto& [inst, book] : added) {
      (book ? s.books : s.trades).insert(inst);
      if (!book) continue;
      if (recording) {
        s.replaying = true;
        std::shared_ptr<Socket> held;
        for (const auto& candidate : sockets) {
          if (candidate.get() == &s) held = candidate;
        }
        asio::co_spawn(asio::make_strand(io),
                       run_replay(shared_from_this(), held, recording, recorded_instrument, inst,
                                  pace, clock.steady()),
                       asio::detached);
        continue;
      }
      auto it = synthetic.find(inst);
      if (it == synthetic.end() || silent) continue;
      // OKX today pushes no snapshot: its subscribers read GET /api/v5/market/books.
      if (venue == FeedVenue::okx && !okx_snapshots) continue;
      peer->send(book_frame(*it->second, it->second->bids, it->second->asks, true, now));
      ++frames;
    }
  }

  // Under the lock: one unsubscribe request, in the venue's form: Bybit's topics
  // (https://bybit-exchange.github.io/docs/v5/ws/connect), OKX's and Bitget's channel arguments
  // acknowledged one by one with "event":"unsubscribe".
  void unsubscribe(Socket& s, const std::shared_ptr<net::WsPeer>& peer,
                   const json::object& request) {
    const auto* args = request.if_contains("args");
    const json::array none;
    const json::array& list = args && args->is_array() ? args->as_array() : none;
    if (venue == FeedVenue::bybit) {
      for (const auto& topic : list) {
        const std::string t = topic.is_string() ? std::string(topic.as_string()) : "";
        if (t.starts_with("orderbook.50.")) s.books.erase(t.substr(13));
        if (t.starts_with("publicTrade.")) s.trades.erase(t.substr(12));
      }
      json::object ack{{"success", true}, {"ret_msg", ""}, {"conn_id", s.conn_id}};
      if (const auto* id = request.if_contains("req_id")) ack["req_id"] = *id;
      ack["op"] = "unsubscribe";
      peer->send(json::serialize(ack));
      return;
    }
    const char* trade_channel = venue == FeedVenue::okx ? "trades" : "trade";
    for (const auto& item : list) {
      const auto* arg = item.if_object();
      const auto* channel = arg ? arg->if_contains("channel") : nullptr;
      const auto* inst = arg ? arg->if_contains("instId") : nullptr;
      if (channel && inst && inst->is_string()) {
        if (*channel == "books") s.books.erase(std::string(inst->as_string()));
        if (*channel == trade_channel) s.trades.erase(std::string(inst->as_string()));
      }
      json::object ack{{"event", "unsubscribe"}, {"arg", item}};
      if (venue == FeedVenue::okx) ack["connId"] = s.conn_id;
      peer->send(json::serialize(ack));
    }
  }

  // Under the lock: the instrument's book as a new subscriber would be sent it, best first.
  std::optional<std::pair<std::vector<LevelText>, std::vector<LevelText>>> view(
      const std::string& inst, std::size_t depth) const {
    auto it = synthetic.find(inst);
    if (it == synthetic.end()) return std::nullopt;
    const auto& m = *it->second;
    std::vector<LevelText> b, a;
    for (auto i = m.bids.rbegin(); i != m.bids.rend() && b.size() < depth; ++i) {
      b.emplace_back(m.price(i->first), m.size(i->second));
    }
    for (auto i = m.asks.begin(); i != m.asks.end() && a.size() < depth; ++i) {
      a.emplace_back(m.price(i->first), m.size(i->second));
    }
    return std::make_pair(std::move(b), std::move(a));
  }

  void message(Socket& s, const std::shared_ptr<net::WsPeer>& peer, const std::string& text) {
    if (text == "ping" && venue != FeedVenue::bybit) {
      peer->send("pong");
      return;
    }
    boost::system::error_code ec;
    auto doc = json::parse(text, ec);
    const auto* request = !ec ? doc.if_object() : nullptr;
    const auto* op = request ? request->if_contains("op") : nullptr;
    if (op && *op == "ping" && venue == FeedVenue::bybit) {
      peer->send(json::serialize(json::object{
          {"success", true}, {"ret_msg", "pong"}, {"conn_id", s.conn_id}, {"op", "ping"}}));
      return;
    }
    if (op && *op == "subscribe") {
      subscribe(s, peer, *request);
      return;
    }
    if (op && *op == "unsubscribe") {
      unsubscribe(s, peer, *request);
      return;
    }
    if (venue == FeedVenue::bybit) {
      peer->send(json::serialize(json::object{{"success", false},
                                              {"ret_msg", "error:invalid op"},
                                              {"conn_id", s.conn_id},
                                              {"op", op && op->is_string() ? *op : ""}}));
    } else if (venue == FeedVenue::okx) {
      peer->send(json::serialize(json::object{{"event", "error"},
                                              {"code", "60012"},
                                              {"msg", "Invalid request: " + text},
                                              {"connId", s.conn_id}}));
    } else {
      peer->send(json::serialize(
          json::object{{"event", "error"}, {"code", 30016}, {"msg", "param error"}}));
    }
  }

  std::variant<net::ServerResponse, net::WsSession> upgrade(const net::ServerRequest& request) {
    if (request.path != venue_path(venue)) return net::ServerResponse{404, "text/plain", {}, ""};
    auto socket = std::make_shared<Socket>();
    {
      std::lock_guard lock(mutex);
      if (clock.steady() < refuse_until) {
        return net::ServerResponse{503, "text/plain", {}, "Service Unavailable"};
      }
      socket->conn_id = hex_id(++connections);
    }
    net::WsSession session;
    session.opened = [self = shared_from_this(), socket](const std::shared_ptr<net::WsPeer>& peer) {
      std::lock_guard lock(self->mutex);
      socket->peer = peer;
      std::erase_if(self->sockets, [](const auto& s) { return !s->open; });
      self->sockets.push_back(socket);
    };
    session.message = [self = shared_from_this(), socket](const std::shared_ptr<net::WsPeer>& peer,
                                                          std::string text) {
      std::lock_guard lock(self->mutex);
      self->message(*socket, peer, text);
    };
    session.closed = [self = shared_from_this(), socket](const std::shared_ptr<net::WsPeer>&) {
      std::lock_guard lock(self->mutex);
      socket->open = false;
    };
    return session;
  }
};

PublicFeed::PublicFeed(asio::io_context& io, Clock& clock, FeedVenue venue)
    : state_(std::make_shared<State>(io, clock, venue)) {}

PublicFeed::~PublicFeed() { stop(); }

Status PublicFeed::start(const std::optional<net::TlsIdentity>& tls) {
  net::LoopbackServerOptions options;
  options.tls = tls;
  std::lock_guard lock(state_->mutex);
  state_->server = std::make_unique<net::LoopbackServer>(
      state_->io, options,
      [](net::ServerRequest, net::Responder reply) {
        reply.send(net::ServerResponse{404, "text/plain", {}, ""});
      },
      [state = state_.get()](const net::ServerRequest& request) {
        return state->upgrade(request);
      });
  if (auto started = state_->server->start(); !started) return started;
  state_->launch();
  return ok_status();
}

void PublicFeed::stop() {
  std::unique_ptr<net::LoopbackServer> server;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    server = std::move(state_->server);
  }
  if (server) server->stop();
}

std::string PublicFeed::origin() const {
  std::lock_guard lock(state_->mutex);
  return state_->server ? state_->server->origin(true) : std::string();
}

void PublicFeed::add_synthetic(const PublicInstrument& instrument, Fixed price,
                               const binance::SyntheticOptions& options) {
  binance::SyntheticStart start;
  start.instrument = instrument.instrument;
  start.price = price;
  // Each venue's market walks on its own: the seed, the venue and the instrument make its stream.
  std::uint64_t h = options.seed * 31 + static_cast<std::uint64_t>(state_->venue) + 7;
  for (char c : instrument.name) h = h * 1099511628211ULL + static_cast<unsigned char>(c);
  start.seed = h;
  start.depth = options.depth;
  auto m = std::make_unique<SyntheticInstrument>(instrument, start);
  std::tie(m->bids, m->asks) = m->top(venue_depth(state_->venue));
  std::lock_guard lock(state_->mutex);
  state_->speed = options.speed;
  state_->synthetic[instrument.name] = std::move(m);
  state_->launch();
}

void PublicFeed::push(const std::string& text) {
  std::lock_guard lock(state_->mutex);
  for (const auto& s : state_->sockets) {
    if (auto peer = s->peer.lock(); peer && s->open) peer->send(text);
  }
}

void PublicFeed::set_silent(bool silent) {
  std::lock_guard lock(state_->mutex);
  state_->silent = silent;
}

void PublicFeed::drop_all() {
  std::lock_guard lock(state_->mutex);
  for (const auto& s : state_->sockets) {
    if (auto peer = s->peer.lock(); peer && s->open) peer->close(1000, "");
  }
}

void PublicFeed::refuse_for(std::chrono::milliseconds period) {
  std::lock_guard lock(state_->mutex);
  state_->refuse_until = state_->clock.steady() + period;
}

void PublicFeed::replay(std::shared_ptr<const Recording> recording, std::string recorded_instrument,
                        ReplayPace pace) {
  std::lock_guard lock(state_->mutex);
  state_->recording = std::move(recording);
  state_->recorded_instrument = std::move(recorded_instrument);
  state_->pace = pace;
}

void PublicFeed::set_okx_pushed_snapshots(bool pushed) {
  std::lock_guard lock(state_->mutex);
  state_->okx_snapshots = pushed;
}

std::optional<BookView> PublicFeed::book(const std::string& instrument, std::size_t depth) const {
  std::lock_guard lock(state_->mutex);
  auto view = state_->view(instrument, depth);
  if (!view) return std::nullopt;
  auto it = state_->synthetic.find(instrument);
  return BookView{std::move(view->first), std::move(view->second), it->second->seq};
}

std::optional<json::object> PublicFeed::rest_books(const std::string& instrument,
                                                   std::size_t depth) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->synthetic.find(instrument);
  if (it == state_->synthetic.end()) return std::nullopt;
  auto& m = *it->second;
  View b, a;
  for (auto i = m.bids.rbegin(); i != m.bids.rend() && b.size() < depth; ++i) b.insert(*i);
  for (auto i = m.asks.begin(); i != m.asks.end() && a.size() < depth; ++i) a.insert(*i);
  return json::object{{"asks", state_->rows(m, a, false)},
                      {"bids", state_->rows(m, b, true)},
                      {"ts", std::to_string(state_->clock.wall_ms())},
                      {"seqId", m.seq}};
}

int PublicFeed::open_sockets() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(std::count_if(state_->sockets.begin(), state_->sockets.end(),
                                        [](const auto& s) { return s->open; }));
}

bool PublicFeed::subscribed(const std::string& instrument) const {
  std::lock_guard lock(state_->mutex);
  return std::any_of(state_->sockets.begin(), state_->sockets.end(),
                     [&](const auto& s) { return s->open && s->books.contains(instrument); });
}

int PublicFeed::frames_sent() const {
  std::lock_guard lock(state_->mutex);
  return state_->frames;
}

}  // namespace ht::testbed
