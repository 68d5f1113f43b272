#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace ht {

// One price level in the venue's own units.
struct Level {
  double price = 0;
  double qty = 0;

  bool operator==(const Level&) const = default;
};

using Levels = std::vector<Level>;

// One side of a book: price to resting qty, ordered by price. Held as a sorted array with the
// best price at the back: nearly every change lands near the best price, so the search starts
// there and an insert or removal moves only the few levels in front of it.
class BookSide {
 public:
  enum class Kind { bids, asks };

  explicit BookSide(Kind kind) : kind_(kind) {}

  // A qty of 0 (either sign) removes the price; any other qty, negative or NaN included, stores
  // it. A NaN price has no place in the ordering and is dropped.
  void set_level(double price, double qty);

  // Replaces the whole side, as clearing it and setting each level in order would.
  void load(const Levels& levels);

  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // The highest bid or the lowest ask.
  std::optional<Level> best() const;

  // Keeps the `depth` best levels; the prices dropped are appended to `dropped` with qty 0.
  void cut(std::size_t depth, Levels& dropped);

  // Every level in ascending price order, appended to out.
  void append_ascending(Levels& out) const;
  Levels ascending() const;

 private:
  // Bids keep the price as the key, asks its negation: both sides then sort ascending by key
  // with the best price last.
  struct Entry {
    double key;
    double qty;
  };

  double key_of(double price) const { return kind_ == Kind::bids ? price : -price; }
  double price_of(double key) const { return kind_ == Kind::bids ? key : -key; }
  std::size_t lower_bound_from_best(double key) const;

  Kind kind_;
  std::vector<Entry> entries_;
};

// A REST depth snapshot as the book loads it. `id` is the id the bridging compares with: the
// lastUpdateId on spot, lastUpdateId - 1 on futures.
struct DepthSnapshot {
  Levels bids;
  Levels asks;
  std::uint64_t id = 0;
};

// One Binance depth event. An id the event does not carry is 0.
struct DepthDiff {
  Levels bids;
  Levels asks;
  std::uint64_t u = 0;
  std::uint64_t pu = 0;
  std::uint64_t U = 0;
};

enum class DiffOutcome { Applied = 0, Buffered = 1, Stale = 2, Gap = 3 };

// The local copy of one feed's order book. Not thread-safe: its owner keeps it behind a mutex.
struct LocalBook {
  BookSide bids{BookSide::Kind::bids};
  BookSide asks{BookSide::Kind::asks};
  // Binance: the final update id of the newest applied event, the snapshot id right after a
  // load, 0 after a gap. Other venues: level batches applied since the last clearing batch.
  std::uint64_t last_update_id = 0;
  // The `u` of the last applied Binance event: what the next event must continue from.
  std::uint64_t last_u = 0;
  bool synced = false;
  // A loaded snapshot that no event has bridged yet.
  std::optional<std::uint64_t> pending_snapshot_id;
  // Events waiting, in arrival order, for a snapshot they can bridge.
  std::vector<DepthDiff> buffer;
  // Spot continuity (U == last u + 1) instead of the futures pu chain; fixed at creation.
  bool spot_rule = false;

  LocalBook() = default;
  explicit LocalBook(bool spot) : spot_rule(spot) {}

  // Loads a snapshot and replays the buffered events against it. False when a gap ended the
  // replay (the book is then empty and waits for another snapshot).
  bool apply_snapshot(DepthSnapshot snapshot);

  // A diff that must wait for a snapshot is copied into the buffer; every other outcome leaves
  // the caller's diff (and its vectors' room) to be reused for the next event.
  DiffOutcome apply_diff(const DepthDiff& diff);

  // Bybit, OKX and Bitget: a batch of levels, replacing the book first when `clear` is set.
  // Returns the new last_update_id.
  std::uint64_t apply_levels(const Levels& bid_levels, const Levels& ask_levels, bool clear);

 private:
  void apply_sides(const DepthDiff& diff);
};

// A feed's book as its tasks share it: each takes the mutex for one operation and never holds it
// across a network wait or an emission.
struct SharedBook {
  std::mutex mutex;
  LocalBook book;
};

// The levels of a Binance depth event's raw "b" or "a" text: an array of arrays of plain JSON
// strings. Rows of fewer than two strings or with a string that is not a number are skipped;
// text of any other shape gives no levels.
Levels depth_event_levels(std::optional<std::string_view> raw);
// The same into `out`, replacing what it held but keeping its room, so a feed that reads every
// event into the same vectors allocates nothing once they have grown.
void read_depth_event_levels(std::optional<std::string_view> raw, Levels& out);

}  // namespace ht
