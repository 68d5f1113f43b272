// Real Binance recordings (shared/data/recorded, see its SOURCE.md) replayed through the frame
// decoder, the snapshot reader and the local book, with the exchange's own bookTicker stream as
// the oracle: a bookTicker frame carries the update id `u` of the book it describes, so whenever
// a depth event with that `u` has been applied, the rebuilt best bid and ask must equal it.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <charconv>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "book/local_book.h"
#include "feed/binance_frame.h"
#include "feed/depth_snapshot.h"
#include "recorded_frames.h"

namespace ht::recorded_replay_test {
namespace {

struct Top {
  double bid = 0, bid_qty = 0, ask = 0, ask_qty = 0;
  bool operator==(const Top&) const = default;
  friend void PrintTo(const Top& top, std::ostream* out) {
    *out << top.bid << " x " << top.bid_qty << " / " << top.ask << " x " << top.ask_qty;
  }
};

struct SymbolReplay {
  bool snapshot_loaded = false;
  bool ever_synced = false;
  bool synced_at_end = false;
  int gaps = 0;
  std::map<std::uint64_t, Top> book_tops;    // by the u of an applied depth event
  std::map<std::uint64_t, Top> ticker_tops;  // by the u of a bookTicker frame
};

double number(const boost::json::value& text) {
  const auto& s = text.as_string();
  double value = 0;
  std::from_chars(s.data(), s.data() + s.size(), value);
  return value;
}

// Replays one market's recordings as the feed sees them: each snapshot reaches the book when
// its reply was received, between the websocket frames received before and after it.
std::map<std::string, SymbolReplay> replay(const char* rest_file, const char* ws_file,
                                           bool futures_snapshot_ids, bool spot_rule) {
  const auto replies = recorded::rest_replies(rest_file);
  const auto frames = recorded::ws_frames(ws_file);
  EXPECT_FALSE(replies.empty()) << rest_file << " not found in " << recorded::dir();
  EXPECT_FALSE(frames.empty()) << ws_file << " not found in " << recorded::dir();

  std::map<std::string, LocalBook> books;
  std::map<std::string, SymbolReplay> result;
  std::size_t next_reply = 0;
  for (const recorded::WsFrame& frame : frames) {
    for (; next_reply < replies.size() && replies[next_reply].received <= frame.received;
         ++next_reply) {
      const auto& reply = replies[next_reply];
      const std::string symbol = recorded::url_symbol(reply.url);
      auto snapshot = depth_snapshot_from_body(reply.body, futures_snapshot_ids);
      EXPECT_TRUE(snapshot.ok()) << symbol << ": " << snapshot.error();
      if (!snapshot.ok()) continue;
      books.try_emplace(symbol, spot_rule);
      books.at(symbol).apply_snapshot(std::move(*snapshot));
      result[symbol].snapshot_loaded = true;
    }

    const auto event = decode_frame(frame.text);
    EXPECT_TRUE(event.ok()) << event.error() << "\n" << frame.text;
    if (!event.ok()) continue;

    // The oracle side reads the frame with a general JSON parser, independent of our decoder.
    const auto whole = boost::json::parse(frame.text).as_object();
    const std::string stream(whole.at("stream").as_string());
    std::string symbol = stream.substr(0, stream.find('@'));
    for (char& c : symbol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    SymbolReplay& replayed = result[symbol];

    if (stream.ends_with("@bookTicker")) {
      const auto& data = whole.at("data").as_object();
      replayed.ticker_tops[data.at("u").to_number<std::uint64_t>()] = Top{
          number(data.at("b")), number(data.at("B")), number(data.at("a")), number(data.at("A"))};
      continue;
    }
    if (event->e != "depthUpdate") continue;

    LocalBook& book = books.try_emplace(symbol, spot_rule).first->second;
    DepthDiff diff{depth_event_levels(event->b), depth_event_levels(event->a), event->u.value_or(0),
                   event->pu.value_or(0), event->U.value_or(0)};
    const DiffOutcome outcome = book.apply_diff(std::move(diff));
    if (outcome == DiffOutcome::Gap) ++replayed.gaps;
    replayed.ever_synced = replayed.ever_synced || book.synced;
    if (outcome == DiffOutcome::Applied && book.bids.best() && book.asks.best()) {
      const Level bid = *book.bids.best();
      const Level ask = *book.asks.best();
      replayed.book_tops[book.last_update_id] = Top{bid.price, bid.qty, ask.price, ask.qty};
    }
  }
  EXPECT_EQ(next_reply, replies.size()) << "a snapshot arrived after the last frame";
  for (const auto& [symbol, book] : books) result[symbol].synced_at_end = book.synced;
  return result;
}

// Compares every bookTicker with the book rebuilt at the same update id; returns how many
// pairs there were.
std::size_t expect_tops_match_tickers(const std::map<std::string, SymbolReplay>& replayed) {
  std::size_t compared = 0;
  for (const auto& [symbol, r] : replayed) {
    for (const auto& [u, ticker] : r.ticker_tops) {
      const auto book = r.book_tops.find(u);
      if (book == r.book_tops.end()) continue;
      ++compared;
      EXPECT_EQ(book->second, ticker) << symbol << " u=" << u << " (book, then bookTicker)";
    }
  }
  return compared;
}

TEST(RecordedBinanceFeeds, FuturesBookMatchesEveryBookTickerAtTheSameUpdateId) {
  // USD-M futures: snapshot id lastUpdateId - 1 and the pu chain.
  const auto replayed = replay("BINANCE_FUTURES.http.0.0", "BINANCE_FUTURES.ws.1.0", true, false);
  ASSERT_EQ(replayed.size(), 4u);
  for (const auto& [symbol, r] : replayed) {
    EXPECT_TRUE(r.snapshot_loaded) << symbol;
    EXPECT_TRUE(r.synced_at_end) << symbol << " never bridged its snapshot";
    EXPECT_EQ(r.gaps, 0) << symbol;
  }
  // Without a single comparison the oracle would prove nothing.
  EXPECT_GT(expect_tops_match_tickers(replayed), 0u);
}

TEST(RecordedBinanceFeeds, SpotBookMatchesEveryBookTickerAtTheSameUpdateId) {
  // Spot: snapshot id lastUpdateId and U == previous u + 1.
  const auto replayed = replay("BINANCE.http.0.0", "BINANCE.ws.1.0", false, true);
  ASSERT_EQ(replayed.size(), 4u);
  for (const auto& [symbol, r] : replayed) {
    EXPECT_TRUE(r.snapshot_loaded) << symbol;
    EXPECT_TRUE(r.synced_at_end) << symbol << " never bridged its snapshot";
    EXPECT_EQ(r.gaps, 0) << symbol;
  }
  EXPECT_GT(expect_tops_match_tickers(replayed), 0u);
}

// The futures recordings hold both bridging edge cases (U == lastUpdateId, u == lastUpdateId):
// read with the spot market's rules, no book may stay in sync, so a mix-up of the two cannot
// pass unnoticed.
TEST(RecordedBinanceFeeds, FuturesFramesUnderTheSpotRulesNeverStayInSync) {
  const auto replayed = replay("BINANCE_FUTURES.http.0.0", "BINANCE_FUTURES.ws.1.0", false, true);
  ASSERT_EQ(replayed.size(), 4u);
  for (const auto& [symbol, r] : replayed) {
    EXPECT_FALSE(r.synced_at_end) << symbol << " stayed in sync";
    EXPECT_TRUE(!r.ever_synced || r.gaps > 0) << symbol << " bridged without a gap";
  }
}

}  // namespace
}  // namespace ht::recorded_replay_test
