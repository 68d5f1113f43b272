#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ht {

// One footprint cell: the qty bought and sold by takers at one price bin.
struct Bin {
  double buy_vol = 0;
  double sell_vol = 0;

  bool operator==(const Bin&) const = default;
};

// The trades of one time interval, binned by price. Bin index i stands for the price
// i * bin_size.
struct ClusterBucket {
  std::uint64_t bucket_start = 0;  // Unix seconds, a multiple of the interval
  double bin_size = 0;             // the width in force when the bucket was opened
  double open = 0;
  double close = 0;
  std::map<std::int64_t, Bin> clusters;
};

// A bucket pushed out of memory, to be appended to its history file. The aggregator hands it
// back instead of writing it so that the file is written after its lock is released.
struct ClusterEviction {
  std::filesystem::path path;
  ClusterBucket bucket;
};

// Folds one feed's trades into the newest `cap` buckets of `tf_secs` seconds each. Not
// thread-safe: its owner keeps it behind a mutex.
class ClusterAggregator {
 public:
  ClusterAggregator(std::uint64_t tf_secs, double bin_size, std::size_t cap,
                    std::optional<std::filesystem::path> path);

  // Adds one trade (time in whole seconds). A trade for a minute whose bucket is still held
  // goes into that bucket, also when it arrives late, so no two buckets share a start. Returns
  // the bucket pushed out when a new one exceeded the cap and the aggregator has a history
  // file; pass it to append_cluster_history once the lock is released.
  [[nodiscard]] std::optional<ClusterEviction> add_trade(std::uint64_t time_secs, double price,
                                                         double qty, bool is_buyer_maker);

  // Copies of the newest n buckets (all when fewer), oldest first.
  std::vector<ClusterBucket> newest(std::size_t n) const;

  // A feed's next update from the newest n buckets, oldest first: whole, or only the bins that
  // traded since the feed's last update (and only the buckets holding one). Either way the
  // record of changes starts again empty. A bin holds totals, so a bin sent twice is harmless.
  std::vector<ClusterBucket> take_update(std::size_t n, bool whole);

  std::size_t size() const { return buckets_.size(); }
  std::optional<double> newest_bin_size() const;

  std::uint64_t tf_secs() const { return tf_secs_; }
  double bin_size() const { return bin_size_; }
  std::size_t cap() const { return cap_; }
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  void add_to_bin(ClusterBucket& bucket, double price, double qty, bool is_buyer_maker);

  std::deque<ClusterBucket> buckets_;  // ascending by bucket_start
  // (bucket_start, bin index) of every bin that traded since the last take_update.
  std::set<std::pair<std::uint64_t, std::int64_t>> changed_;
  std::optional<std::filesystem::path> path_;
  std::uint64_t tf_secs_;
  double bin_size_;
  std::size_t cap_;
};

// The bin of a price: the quotient rounded half away from zero, saturated to the range of a
// signed 64-bit integer, 0 for NaN.
std::int64_t cluster_bin_index(double price, double bin_size);

// The history line of one bucket: compact JSON, members in declared order, bins in ascending
// numeric order, followed by a line feed.
std::string cluster_history_line(const ClusterBucket& bucket);

// Appends the bucket's line to its file, creating the folder and the file when missing. A
// failure is ignored: losing one old bucket must not disturb the live feed.
void append_cluster_history(const ClusterEviction& eviction);

// The history file of a feed: <data dir>/clusters/<symbol>.ndjson for Binance futures (venue
// empty or "binance"), <data dir>/clusters/<symbol>_<venue>.ndjson otherwise. None without a
// data directory, or when the symbol or the venue holds anything but ASCII letters, digits,
// "-" and "_": a file name is never steered by what a page sent.
std::optional<std::filesystem::path> cluster_history_path(
    const std::optional<std::filesystem::path>& data_dir, std::string_view symbol,
    std::string_view venue);

}  // namespace ht
