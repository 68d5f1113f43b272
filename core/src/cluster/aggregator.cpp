/*
 * Folds trades into time buckets of bought and sold volume per price bin, and writes buckets that
 * have left memory to history files. add_trade finds or opens the bucket, books the quantity and
 * notes the bin in changed_; take_update uses that record to send only the bins that moved, then
 * clears it. An evicted bucket is handed back to the caller, who passes it to
 * append_cluster_history, so the class itself does no file work.
 */
#include "cluster/aggregator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <system_error>

#include "wire/json_text.h"

namespace ht {

ClusterAggregator::ClusterAggregator(std::uint64_t tf_secs, double bin_size, std::size_t cap,
                                     std::optional<std::filesystem::path> path)
    // A zero width would divide by zero; the registry always passes 60.
    : path_(std::move(path)),
      tf_secs_(tf_secs == 0 ? 1 : tf_secs),
      bin_size_(bin_size),
      cap_(cap) {}

std::optional<ClusterEviction> ClusterAggregator::add_trade(std::uint64_t time_secs, double price,
                                                            double qty, bool is_buyer_maker) {
  // Rounds down to the interval: with 60 s, a trade at 125 belongs to the bucket starting at 120.
  const std::uint64_t start = time_secs - time_secs % tf_secs_;

  // The newest bucket is the usual one; a late trade looks further back for its minute.
  auto it = buckets_.end();
  while (it != buckets_.begin() && std::prev(it)->bucket_start > start) --it;
  // The scan stops just past the last bucket starting at or before `start`, so either that bucket
  // matches or `it` is where a new one belongs. With 60, 120 and 240 held, a trade for 180 is
  // inserted before 240.
  if (it != buckets_.begin() && std::prev(it)->bucket_start == start) {
    ClusterBucket& bucket = *std::prev(it);
    // Open and close follow the order of arrival: a late trade also becomes its bucket's close.
    bucket.close = price;
    add_to_bin(bucket, price, qty, is_buyer_maker);
    return std::nullopt;
  }

  // A new minute, or a late one that no held bucket covers: opened in time order, so that the
  // oldest bucket is always the first to leave.
  it = buckets_.insert(it, ClusterBucket{start, bin_size_, price, price, {}});
  // Booked before the eviction, because a late bucket older than all others in a full deque is
  // itself the one that leaves, and it must take its trade along.
  add_to_bin(*it, price, qty, is_buyer_maker);
  if (buckets_.size() <= cap_) return std::nullopt;
  std::optional<ClusterEviction> eviction;
  // The move empties the front bucket just before it is popped. Without a path the bucket is
  // discarded.
  if (path_) eviction = ClusterEviction{*path_, std::move(buckets_.front())};
  buckets_.pop_front();
  return eviction;
}

void ClusterAggregator::add_to_bin(ClusterBucket& bucket, double price, double qty,
                                   bool is_buyer_maker) {
  const std::int64_t index = cluster_bin_index(price, bin_size_);
  // A set, so many trades in one bin leave one entry until the next take_update.
  changed_.emplace(bucket.bucket_start, index);
  Bin& bin = bucket.clusters[index];
  // When the buyer is the maker, the taker was the seller.
  if (is_buyer_maker) {
    bin.sell_vol += qty;
  } else {
    bin.buy_vol += qty;
  }
}

std::vector<ClusterBucket> ClusterAggregator::newest(std::size_t n) const {
  // Capping the count keeps the iterator below from stepping before the first bucket.
  const std::size_t count = std::min(n, buckets_.size());
  return std::vector<ClusterBucket>(buckets_.end() - static_cast<std::ptrdiff_t>(count),
                                    buckets_.end());
}

std::vector<ClusterBucket> ClusterAggregator::take_update(std::size_t n, bool whole) {
  std::vector<ClusterBucket> out;
  if (whole) {
    out = newest(n);
  } else {
    const std::size_t count = std::min(n, buckets_.size());
    for (auto it = buckets_.end() - static_cast<std::ptrdiff_t>(count); it != buckets_.end();
         ++it) {
      const std::uint64_t start = it->bucket_start;
      // The smallest possible index makes this the lowest key of the bucket, so the search lands
      // on its first changed bin.
      auto changed = changed_.lower_bound({start, std::numeric_limits<std::int64_t>::min()});
      if (changed == changed_.end() || changed->first != start) continue;
      ClusterBucket& part =
          out.emplace_back(ClusterBucket{start, it->bin_size, it->open, it->close, {}});
      for (; changed != changed_.end() && changed->first == start; ++changed) {
        // The indexes arrive in ascending order, so the end is the right hint each time. at()
        // finds the bin because add_to_bin records and creates it together.
        part.clusters.emplace_hint(part.clusters.end(), changed->second,
                                   it->clusters.at(changed->second));
      }
    }
  }
  // Entries of evicted buckets and of those beyond the newest `n` go as well, without having been
  // sent.
  changed_.clear();
  return out;
}

std::optional<double> ClusterAggregator::newest_bin_size() const {
  if (buckets_.empty()) return std::nullopt;
  return buckets_.back().bin_size;
}

std::int64_t cluster_bin_index(double price, double bin_size) {
  // With a width of 0.5, price 100.26 gives 200.52 and so bin 201, which stands for 100.5. A zero
  // width gives infinity or NaN, both handled below.
  const double index = std::round(price / bin_size);
  if (std::isnan(index)) return 0;
  // 2^63 is exact in a double; every double below it converts without overflow.
  constexpr double kLimit = 9223372036854775808.0;
  if (index >= kLimit) return std::numeric_limits<std::int64_t>::max();
  // Strictly less, unlike the upper test: -2^63 itself fits the type, while 2^63 does not.
  if (index < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(index);
}

std::string cluster_history_line(const ClusterBucket& bucket) {
  std::string out;
  out.reserve(128);
  out += "{\"bucket_start\":";
  json_text::append_u64(out, bucket.bucket_start);
  out += ",\"bin_size\":";
  json_text::append_f64(out, bucket.bin_size);
  out += ",\"open\":";
  json_text::append_f64(out, bucket.open);
  out += ",\"close\":";
  json_text::append_f64(out, bucket.close);
  out += ",\"clusters\":{";
  bool first = true;
  for (const auto& [index, bin] : bucket.clusters) {
    if (!first) out += ',';
    first = false;
    // JSON member names must be strings, so the bin index is quoted.
    out += '"';
    json_text::append_i64(out, index);
    out += "\":{\"buy_vol\":";
    json_text::append_f64(out, bin.buy_vol);
    out += ",\"sell_vol\":";
    json_text::append_f64(out, bin.sell_vol);
    out += '}';
  }
  out += "}}\n";
  return out;
}

void append_cluster_history(const ClusterEviction& eviction) {
  // The line is built in full before the file is opened, so that one write can carry it.
  const std::string line = cluster_history_line(eviction.bucket);
  std::error_code ec;
  // A folder that already exists is no error here, and the error code keeps a failure from
  // throwing.
  std::filesystem::create_directories(eviction.path.parent_path(), ec);
  if (ec) return;
  // One write on an append-mode descriptor: lines of two feeds of one key never interleave.
  const int fd = ::open(eviction.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

namespace {

// Plain ranges rather than isalnum, which depends on the locale and is undefined for negative char
// values.
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Empty text passes, which an empty venue needs; the symbol is therefore tested for emptiness
// separately.
bool is_name(std::string_view text) {
  for (char c : text) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::filesystem::path> cluster_history_path(
    const std::optional<std::filesystem::path>& data_dir, std::string_view symbol,
    std::string_view venue) {
  if (!data_dir || symbol.empty() || !is_name(symbol) || !is_name(venue)) return std::nullopt;
  std::string name(symbol);
  std::string lower_venue;
  // Lower-cased so that spellings of one venue share a file: "BTCUSDT" with "Bybit" gives
  // BTCUSDT_bybit.ndjson, with "BINANCE" BTCUSDT.ndjson. The symbol keeps its case.
  for (char c : venue) lower_venue += ascii_lower(c);
  if (!lower_venue.empty() && lower_venue != "binance") {
    name += '_';
    name += lower_venue;
  }
  name += ".ndjson";
  return *data_dir / "clusters" / name;
}

}  // namespace ht
