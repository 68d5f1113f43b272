#include "service/market/market_recording.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json.hpp>
#include <cmath>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <optional>

#include "cluster/aggregator.h"
#include "net/await.h"
#include "net/clock.h"
#include "net/url_parts.h"
#include "service/http/json_reply.h"
#include "service/http/query_fields.h"
#include "service/market/binance_market_feed.h"
#include "service/market/venue_market_feed.h"
#include "service/storage/sqlite_file.h"

namespace ht::service {
namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kFootprintPrefix = "/market/fp-minutes/";
constexpr std::string_view kBookHeatPrefix = "/market/bookheat-minutes/";
constexpr std::string_view kKnownVenues[] = {"binance", "binance-spot", "okx", "bybit", "bitget"};
constexpr const char* kRecordingWatcher = "recording";
// The aggregator holds the forming minute and a few closed ones, so a trade that arrives a little
// late still lands in its minute and the minute is written again.
constexpr std::size_t kHeldMinutes = 4;
// A closed minute is written once its end is this far behind, and again while late trades change
// it.
constexpr std::int64_t kSettleSeconds = 2;
// A trade stamped further than this from the clock is filed at the clock's time: one bad stamp
// must not open a minute far ahead that every later trade would count as late.
constexpr std::int64_t kTradeStampSlackMs = 60'000;
constexpr double kBookSpan = 0.02;
// Levels looked at, each side, to learn the price tick from the book's own spacing.
constexpr std::size_t kTickLevels = 20;

constexpr const char* kRecordingSchema = R"sql(
CREATE TABLE IF NOT EXISTS fp_minutes (
  venue TEXT NOT NULL, symbol TEXT NOT NULL, t INTEGER NOT NULL, minute TEXT NOT NULL,
  PRIMARY KEY (venue, symbol, t));
CREATE TABLE IF NOT EXISTS bookheat_minutes (
  venue TEXT NOT NULL, symbol TEXT NOT NULL, t INTEGER NOT NULL, minute TEXT NOT NULL,
  PRIMARY KEY (venue, symbol, t));
)sql";

net::ServerResponse serialized_reply(int status, std::string body) {
  return net::ServerResponse{status, "application/json", {}, std::move(body)};
}

bool recording_symbol(std::string_view s) {
  return s.size() >= 2 && s.size() <= 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

bool known_venue(std::string_view venue) {
  return std::find(std::begin(kKnownVenues), std::end(kKnownVenues), venue) !=
         std::end(kKnownVenues);
}

std::int64_t minute_of(std::int64_t seconds) { return seconds - (seconds % 60 + 60) % 60; }

// The smallest gap between neighbouring levels near the touch: the tick, as far as the book
// shows it (0 when it shows nothing).
double book_tick(const Levels& bids, const Levels& asks) {
  double tick = 0;
  const auto scan = [&tick](auto begin, auto end) {
    std::size_t seen = 0;
    for (auto it = begin; it != end && std::next(it) != end && seen < kTickLevels; ++it, ++seen) {
      const double gap = std::abs(std::next(it)->price - it->price);
      if (gap > 0 && (tick == 0 || gap < tick)) tick = gap;
    }
  };
  scan(bids.rbegin(), bids.rend());  // ascending: the best bid is last
  scan(asks.begin(), asks.end());
  return tick;
}

}  // namespace

double nice_step(double x) {
  if (!(x > 0) || !std::isfinite(x)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(x)));
  for (const double m : {1.0, 2.0, 5.0}) {
    if (m * p >= x * (1 - 1e-9)) return m * p;
  }
  return 10 * p;
}

double analysis_step(double price) { return nice_step(price * 0.00005); }

double bucket_step(double mid, double tick) {
  const double raw = std::max(mid * 0.00025, tick);
  if (!(raw > 0) || !std::isfinite(raw)) return 0;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  const double m = raw / p;
  return (m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10) * p;
}

struct MarketRecording::State : std::enable_shared_from_this<State> {
  State(asio::io_context& io, Clock& clock, sqlite3* db, std::map<std::string, Source> sources,
        std::size_t max_symbols)
      : io(io),
        clock(clock),
        db(db),
        sources(std::move(sources)),
        max_symbols(std::max<std::size_t>(1, max_symbols)) {}
  ~State() { sqlite3_close(db); }

  struct MinuteRange {
    double high = 0;
    double low = 0;
    std::int64_t trades = 0;
    std::int64_t written = 0;  // trades in the minute when it was last written
  };
  struct BookMinute {
    std::int64_t t = -1;
    double step = 0;
    std::int64_t samples = 0;
    double mid_sum = 0;
    std::map<std::int64_t, double> sizes;  // bucket → summed size over the samples
  };
  struct Recorded {
    std::string venue;
    std::string symbol;
    // Minutes before this one (s) are not taken: the first minute was seen only in part, and a
    // trade for a minute that left the aggregator would open it again with that trade alone.
    std::int64_t first_minute = 0;
    std::optional<ClusterAggregator> trades;
    std::map<std::int64_t, MinuteRange> ranges;  // by minute start (s)
    BookMinute book;
  };

  asio::io_context& io;
  Clock& clock;
  sqlite3* db;
  const std::map<std::string, Source> sources;  // by venue
  const std::size_t max_symbols;
  std::mutex mutex;
  std::atomic<bool> stopped = false;
  // Most recently asked first.
  std::list<Recorded> recorded;
  std::int64_t pruned_minute = std::numeric_limits<std::int64_t>::min();

  const Source* feed_of(std::string_view venue) const {
    const auto it = sources.find(std::string(venue));
    return it == sources.end() ? nullptr : &it->second;
  }

  std::vector<std::string> symbols_of(std::string_view venue) const {
    std::vector<std::string> out;
    for (const auto& r : recorded) {
      if (r.venue == venue) out.push_back(r.symbol);
    }
    return out;
  }

  // Under the lock. The symbol moves to the front of the set; a new one may push the least
  // recently asked out. The feeds follow the set.
  void touch(const std::string& venue, const std::string& symbol) {
    if (!feed_of(venue)) return;
    const auto it = std::find_if(recorded.begin(), recorded.end(), [&](const Recorded& r) {
      return r.venue == venue && r.symbol == symbol;
    });
    if (it != recorded.end()) {
      recorded.splice(recorded.begin(), recorded, it);
      return;
    }
    recorded.push_front(
        Recorded{venue, symbol, minute_of(clock.wall_ms() / 1000) + 60, std::nullopt, {}, {}});
    std::optional<std::string> dropped_venue;
    if (recorded.size() > max_symbols) {
      write_trades(recorded.back(), std::numeric_limits<std::int64_t>::max());
      write_book(recorded.back());
      dropped_venue = recorded.back().venue;
      recorded.pop_back();
    }
    feed_of(venue)->watch(symbols_of(venue));
    if (dropped_venue && *dropped_venue != venue) {
      feed_of(*dropped_venue)->watch(symbols_of(*dropped_venue));
    }
  }

  Recorded* find(std::string_view venue, std::string_view symbol) {
    for (auto& r : recorded) {
      if (r.venue == venue && r.symbol == symbol) return &r;
    }
    return nullptr;
  }

  void print(std::string_view venue, const std::string& symbol, const MarketPrint& p) {
    std::lock_guard lock(mutex);
    if (stopped) return;
    auto* r = find(venue, symbol);
    if (!r) return;
    const auto now = clock.wall_ms();
    const auto stamp = std::abs(p.time_ms - now) <= kTradeStampSlackMs ? p.time_ms : now;
    const auto second = stamp / 1000;
    const auto minute = minute_of(second);
    if (minute < r->first_minute) return;
    const double step = analysis_step(p.price);
    // Rows are as wide as the price asks for when a new minute opens; a minute already open, or
    // a late trade of a quiet earlier minute, keeps the width in force, so that no minute mixes
    // two widths and no written minute is opened again by a new aggregator.
    const bool opens = r->ranges.empty() || minute > r->ranges.rbegin()->first;
    if (opens && (!r->trades || r->trades->bin_size() != step)) {
      if (r->trades) write_trades(*r, std::numeric_limits<std::int64_t>::max());
      r->trades.emplace(60, step, kHeldMinutes, std::nullopt);
      r->ranges.clear();
      r->first_minute = minute;
    }
    (void)r->trades->add_trade(static_cast<std::uint64_t>(std::max<std::int64_t>(0, second)),
                               p.price, p.qty, !p.taker_buys);
    const auto range = r->ranges.try_emplace(minute, MinuteRange{p.price, p.price, 0, 0}).first;
    range->second.high = std::max(range->second.high, p.price);
    range->second.low = std::min(range->second.low, p.price);
    ++range->second.trades;
  }

  // Writes every held minute that closed before `closed_before` (s) and changed since it was
  // last written, then forgets the ranges of minutes the aggregator no longer holds.
  void write_trades(Recorded& r, std::int64_t closed_before) {
    if (!r.trades) return;
    const auto held = r.trades->newest(kHeldMinutes);
    for (const auto& bucket : held) {
      const auto t = static_cast<std::int64_t>(bucket.bucket_start);
      auto range = r.ranges.find(t);
      if (range == r.ranges.end() || t + 60 > closed_before) continue;
      if (range->second.written == range->second.trades) continue;
      json::array rows;
      for (const auto& [index, bin] : bucket.clusters) {
        rows.push_back(json::array{index, bin.buy_vol, bin.sell_vol});
      }
      const json::object minute{{"t", t},
                                {"b", bucket.bin_size},
                                {"o", bucket.open},
                                {"h", range->second.high},
                                {"l", range->second.low},
                                {"c", bucket.close},
                                {"r", std::move(rows)}};
      if (save("fp_minutes", r, t, json::serialize(minute))) {
        range->second.written = range->second.trades;
      }
    }
    const auto oldest = held.empty() ? std::numeric_limits<std::int64_t>::max()
                                     : static_cast<std::int64_t>(held.front().bucket_start);
    std::erase_if(r.ranges, [oldest](const auto& entry) { return entry.first < oldest; });
    r.first_minute =
        std::max(r.first_minute, oldest == std::numeric_limits<std::int64_t>::max() ? 0 : oldest);
  }

  void write_book(Recorded& r) {
    auto& b = r.book;
    if (b.samples == 0) return;
    json::array rows;
    for (const auto& [index, size] : b.sizes) {
      if (size > 0) rows.push_back(json::array{index, size / static_cast<double>(b.samples)});
    }
    const json::object minute{{"t", b.t},
                              {"s", b.step},
                              {"m", b.mid_sum / static_cast<double>(b.samples)},
                              {"r", std::move(rows)}};
    (void)save("bookheat_minutes", r, b.t, json::serialize(minute));
    b = BookMinute{};
  }

  bool save(std::string_view table, const Recorded& r, std::int64_t t, const std::string& minute) {
    const auto sql = "INSERT OR REPLACE INTO " + std::string(table) +
                     " (venue, symbol, t, minute) VALUES (?1, ?2, ?3, ?4)";
    Statement insert(db, sql.c_str());
    if (!insert.ok()) return false;
    insert.bind(1, r.venue);
    insert.bind(2, r.symbol);
    insert.bind(3, t);
    insert.bind(4, minute);
    return insert.step() == SQLITE_DONE;
  }

  // One second's look at the symbol's book: its sizes within 2 % of the mid, added to the
  // minute's buckets. A book out of sequence, or without both sides, is not sampled.
  void sample_book(Recorded& r, std::int64_t now_s) {
    const auto minute = minute_of(now_s);
    if (r.book.t != minute) write_book(r);
    const auto* feed = feed_of(r.venue);
    if (!feed) return;
    Levels bids, asks;
    const bool read = feed->read_book(r.symbol, [&](const LocalBook& book) {
      book.bids.append_ascending(bids);
      book.asks.append_ascending(asks);
    });
    if (!read || bids.empty() || asks.empty()) return;
    const double mid = (bids.back().price + asks.front().price) / 2;
    if (!(mid > 0)) return;
    auto& b = r.book;
    if (b.samples == 0) {
      b.t = minute;
      b.step = bucket_step(mid, book_tick(bids, asks));
    }
    if (!(b.step > 0)) return;
    const auto lo = static_cast<std::int64_t>(std::floor(mid * (1 - kBookSpan) / b.step));
    const auto hi = static_cast<std::int64_t>(std::ceil(mid * (1 + kBookSpan) / b.step));
    for (const auto* side : {&bids, &asks}) {
      for (const auto& level : *side) {
        const auto bucket = static_cast<std::int64_t>(std::floor(level.price / b.step));
        if (bucket >= lo && bucket <= hi && level.qty > 0) b.sizes[bucket] += level.qty;
      }
    }
    ++b.samples;
    b.mid_sum += mid;
  }

  void prune(std::int64_t now_s) {
    const auto minute = minute_of(now_s);
    if (minute == pruned_minute) return;
    pruned_minute = minute;
    for (const char* sql :
         {"DELETE FROM fp_minutes WHERE t < ?1", "DELETE FROM bookheat_minutes WHERE t < ?1"}) {
      Statement remove(db, sql);
      if (!remove.ok()) continue;
      remove.bind(1, now_s - kKeepSeconds);
      (void)remove.step();
    }
  }

  void tick() {
    std::lock_guard lock(mutex);
    if (stopped) return;
    const auto now_s = clock.wall_ms() / 1000;
    prune(now_s);
    for (auto& r : recorded) {
      write_trades(r, now_s - kSettleSeconds);
      sample_book(r, now_s);
    }
  }

  static asio::awaitable<void> run(std::shared_ptr<State> self) {
    for (;;) {
      const bool slept = co_await net::sleep_for(self->clock, 1s);
      if (!slept || self->stopped.load()) co_return;
      self->tick();
    }
  }

  std::string minutes(std::string_view table, std::string_view venue, std::string_view symbol,
                      std::int64_t from, std::int64_t to) {
    std::lock_guard lock(mutex);
    prune(clock.wall_ms() / 1000);
    const auto sql = "SELECT minute FROM " + std::string(table) +
                     " WHERE venue = ?1 AND symbol = ?2 AND t >= ?3 AND t <= ?4 ORDER BY t";
    Statement select(db, sql.c_str());
    std::string body = R"({"minutes":[)";
    bool first = true;
    if (select.ok()) {
      select.bind(1, venue);
      select.bind(2, symbol);
      select.bind(3, from);
      select.bind(4, to);
      while (select.step() == SQLITE_ROW) {
        if (!first) body += ',';
        first = false;
        body += select.text(0);
      }
    }
    return body + "]}";
  }
};

namespace {

// One venue's streams as the recording uses them: whose symbols to follow, and their books.
template <typename Feed>
MarketRecording::Source source_of(const std::shared_ptr<Feed>& feed) {
  return MarketRecording::Source{
      [feed](const std::vector<std::string>& symbols) { feed->watch(kRecordingWatcher, symbols); },
      [feed](const std::string& symbol, const std::function<void(const LocalBook&)>& read) {
        return feed->read_book(symbol, read);
      }};
}

}  // namespace

Result<std::unique_ptr<MarketRecording>> MarketRecording::open(
    asio::io_context& io, Clock& clock, const std::filesystem::path& file,
    std::shared_ptr<BinanceMarketFeed> futures, std::shared_ptr<BinanceMarketFeed> spot,
    std::vector<std::shared_ptr<VenueMarketFeed>> venues, std::size_t max_symbols) {
  auto db = open_database(file, kRecordingSchema);
  if (!db) return fail(db.error());
  std::map<std::string, Source> sources{{"binance", source_of(futures)},
                                        {"binance-spot", source_of(spot)}};
  for (const auto& feed : venues) sources.emplace(feed->venue(), source_of(feed));
  auto state = std::make_shared<State>(io, clock, *db, std::move(sources), max_symbols);
  const std::weak_ptr<State> weak = state;
  // Every venue's prints take the same way into the minutes; only their origin differs.
  const auto listen = [&weak](auto& feed, std::string venue) {
    feed->add_print_listener(
        [weak, venue = std::move(venue)](const std::string& symbol, const MarketPrint& p) {
          if (const auto self = weak.lock()) self->print(venue, symbol, p);
        });
  };
  listen(futures, "binance");
  listen(spot, "binance-spot");
  for (auto& feed : venues) listen(feed, feed->venue());
  asio::co_spawn(asio::make_strand(io), State::run(state), asio::detached);
  return std::unique_ptr<MarketRecording>(new MarketRecording(std::move(state)));
}

MarketRecording::~MarketRecording() { stop(); }

void MarketRecording::stop() {
  std::lock_guard lock(state_->mutex);
  if (state_->stopped) return;
  state_->stopped = true;
  for (auto& r : state_->recorded) {
    state_->write_trades(r, state_->clock.wall_ms() / 1000);
    state_->write_book(r);
  }
  for (const auto& [venue, source] : state_->sources) source.watch({});
}

bool MarketRecording::owns(std::string_view path) {
  return path.starts_with(kFootprintPrefix) || path.starts_with(kBookHeatPrefix);
}

net::ServerResponse MarketRecording::answer(const net::ServerRequest& req, std::string_view path) {
  const bool footprint = path.starts_with(kFootprintPrefix);
  const auto symbol =
      net::form_decode(path.substr(footprint ? kFootprintPrefix.size() : kBookHeatPrefix.size()));
  if (!recording_symbol(symbol)) {
    return error_reply(400, "symbol must be 2 to 32 capital letters and digits");
  }
  const auto query = query_fields(req.query);
  const auto venue_field = query.find("venue");
  const std::string venue = venue_field == query.end() ? "" : venue_field->second;
  if (!known_venue(venue))
    return error_reply(400, "venue must be binance, binance-spot, okx, bybit or bitget");
  const auto from = query_count(query, "from", -1, 0, std::numeric_limits<std::int64_t>::max());
  const auto to = query_count(query, "to", -1, 0, std::numeric_limits<std::int64_t>::max());
  if (!from || !to || *from < 0 || *to < 0) {
    return error_reply(400, "from and to must be Unix seconds");
  }
  if (*from > *to) return error_reply(400, "from must not be after to");
  if (*to - *from > kKeepSeconds) return error_reply(400, "from and to may span at most 8 days");
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->stopped) state_->touch(venue, symbol);
  }
  return serialized_reply(200, state_->minutes(footprint ? "fp_minutes" : "bookheat_minutes", venue,
                                               symbol, *from, *to));
}

}  // namespace ht::service
