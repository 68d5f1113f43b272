/*
 * Turns feed data into JSON by appending literal member names and formatted values to the caller's
 * text in a single pass. The writers add to what the text already holds and never clear it, so a
 * caller wanting one payload starts with an empty string. Book messages hand each side to a shared
 * level writer, and cluster updates hand each candle to a bucket writer. Member order is fixed by
 * the sequence of appends, so moving a statement changes the output.
 */
#include "feed/payloads.h"

#include <algorithm>
#include <vector>

#include "net/clock.h"
#include "wire/json_text.h"
#include "wire/json_write.h"

namespace ht {
namespace {

void append_levels(std::string& out, const Levels& levels) {
  out += '[';
  bool first = true;
  for (const Level& level : levels) {
    if (!first) out += ',';
    first = false;
    out += '[';
    json_text::append_f64(out, level.price);
    out += ',';
    json_text::append_f64(out, level.qty);
    out += ']';
  }
  out += ']';
}

// Members go out in byte order of their names, not in order of meaning: "close" precedes
// "clusters" because o sorts before u, and "open" comes last.
void append_bucket(std::string& out, const ClusterBucket& bucket) {
  out += "{\"bin_size\":";
  json_text::append_f64(out, bucket.bin_size);
  out += ",\"bucket_start\":";
  json_text::append_u64(out, bucket.bucket_start);
  out += ",\"close\":";
  json_text::append_f64(out, bucket.close);
  out += ",\"clusters\":{";

  // The member names are decimal texts and a generic object sorts them as bytes.
  struct Named {
    std::string key;
    // Points into the bucket's own container, which outlives this local list; the loop below must
    // therefore bind its elements by reference, as a copy's address would dangle.
    const Bin* bin;
  };
  std::vector<Named> named;
  named.reserve(bucket.clusters.size());
  for (const auto& [index, bin] : bucket.clusters) {
    Named entry{{}, &bin};
    json_text::append_i64(entry.key, index);
    named.push_back(std::move(entry));
  }
  // Compares text, not numbers: "-" sorts below the digits and a prefix comes before the longer
  // text, so 2, 10, 1 and -1 are written as -1, 1, 10, 2.
  std::sort(named.begin(), named.end(),
            [](const Named& a, const Named& b) { return a.key < b.key; });
  bool first = true;
  for (const Named& entry : named) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += entry.key;
    out += "\":{\"buy_vol\":";
    json_text::append_f64(out, entry.bin->buy_vol);
    out += ",\"sell_vol\":";
    json_text::append_f64(out, entry.bin->sell_vol);
    out += '}';
  }
  out += "},\"open\":";
  json_text::append_f64(out, bucket.open);
  out += '}';
}

}  // namespace

void write_book_msg(std::string& out, const BookMsg& msg) {
  // An estimate to spare regrowth, not a limit: 20 bids and 20 asks reserve 96 + 40 * 40 = 1696
  // bytes beyond the present size, and longer text still fits by growing.
  out.reserve(out.size() + 96 + 40 * (msg.bids.size() + msg.asks.size()));
  out += "{\"symbol\":";
  json::append_quoted(out, msg.symbol);
  out += ",\"venue\":";
  json::append_quoted(out, msg.venue);
  out += ",\"bids\":";
  append_levels(out, msg.bids);
  out += ",\"asks\":";
  append_levels(out, msg.asks);
  out += ",\"seq\":";
  json_text::append_u64(out, msg.seq);
  out += ",\"ts\":";
  json_text::append_i64(out, msg.ts);
  out += ",\"emitTs\":";
  json_text::append_i64(out, msg.emit_ts);
  out += '}';
}

void write_tape_trades(std::string& out, std::span<const TapeTradeFrame> trades) {
  out += '[';
  bool first = true;
  for (const TapeTradeFrame& trade : trades) {
    if (!first) out += ',';
    first = false;
    out += "{\"symbol\":";
    json::append_quoted(out, trade.symbol);
    out += ",\"venue\":";
    json::append_quoted(out, trade.venue);
    out += ",\"price\":";
    json_text::append_f64(out, trade.price);
    out += ",\"qty\":";
    json_text::append_f64(out, trade.qty);
    out += ",\"isBuyerMaker\":";
    json_text::append_bool(out, trade.is_buyer_maker);
    out += ",\"ts\":";
    json_text::append_i64(out, trade.ts);
    out += ",\"orderType\":";
    json::append_quoted(out, trade.order_type);
    out += '}';
  }
  out += ']';
}

void write_feed_health(std::string& out, const FeedHealthRaw& health) {
  out += "{\"symbol\":";
  json::append_quoted(out, health.symbol);
  out += ",\"venue\":";
  json::append_quoted(out, health.venue);
  out += ",\"depth5s\":";
  json_text::append_u64(out, health.depth5s);
  out += ",\"trades5s\":";
  json_text::append_u64(out, health.trades5s);
  out += ",\"lastTradeAgeMs\":";
  json_text::append_i64(out, health.last_trade_age_ms);
  out += ",\"resyncs\":";
  json_text::append_u64(out, health.resyncs);
  out += ",\"skewMs\":";
  // Written as signed, since the skew is negative whenever the exchange clock is behind the local
  // one.
  json_text::append_i64(out, health.skew_ms);
  out += '}';
}

void write_cluster_update(std::string& out, std::string_view symbol, std::string_view venue,
                          std::span<const ClusterBucket> candles, bool partial) {
  out += "{\"candles\":[";
  bool first = true;
  for (const ClusterBucket& bucket : candles) {
    if (!first) out += ',';
    first = false;
    append_bucket(out, bucket);
  }
  // Closes the candle array in either case. A full update leaves the "partial" member out instead
  // of writing false.
  out += partial ? "],\"partial\":true,\"symbol\":" : "],\"symbol\":";
  json::append_quoted(out, symbol);
  out += ",\"venue\":";
  json::append_quoted(out, venue);
  out += '}';
}

std::int64_t now_ms() { return system_clock().wall_ms(); }

}  // namespace ht
