#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "book/local_book.h"
#include "cluster/aggregator.h"

// The payloads of the five feed events and their JSON, written by hand straight into one text:
// they leave every feed up to twenty times a second.
namespace ht {

// `bookSnapshot` (every level, each side ascending) and `bookDelta` (the changed levels, a qty
// of 0 for a removed one).
struct BookMsg {
  std::string symbol;
  std::string venue;
  Levels bids;
  Levels asks;
  std::uint64_t seq = 0;     // the book's last_update_id
  std::int64_t ts = 0;       // time of the newest book data, ms
  std::int64_t emit_ts = 0;  // wall clock when built, ms
};

// One trade print; `tapeTrade` carries a list of them in arrival order.
struct TapeTradeFrame {
  std::string symbol;
  std::string venue;
  double price = 0;
  double qty = 0;
  bool is_buyer_maker = false;  // the taker sold
  std::int64_t ts = 0;          // the exchange's trade time, ms
  std::string order_type;       // the venue's taker order kind, empty when it sends none
};

// `feedHealth`, every five seconds.
struct FeedHealthRaw {
  std::string symbol;
  std::string venue;
  std::uint64_t depth5s = 0;
  std::uint64_t trades5s = 0;
  std::int64_t last_trade_age_ms = 0;
  std::uint64_t resyncs = 0;
  std::int64_t skew_ms = 0;  // exchange clock minus local clock
};

// Each writer appends one compact JSON text to out.
void write_book_msg(std::string& out, const BookMsg& msg);
void write_tape_trades(std::string& out, std::span<const TapeTradeFrame> trades);
void write_feed_health(std::string& out, const FeedHealthRaw& health);
// {"candles":[...],"symbol":...,"venue":...}: a generic object, so every object's keys are in
// ascending byte order, the bin indices included (-3 before 10 before 9). Buckets oldest first.
// A partial update (the bins that traded since the feed's last update) carries "partial":true
// after "candles"; the page merges its bins into the buckets it holds instead of replacing them.
void write_cluster_update(std::string& out, std::string_view symbol, std::string_view venue,
                          std::span<const ClusterBucket> candles, bool partial = false);

// The wall clock in whole milliseconds since the Unix epoch; 0 before the epoch.
std::int64_t now_ms();

}  // namespace ht
