#include "book/local_book.h"

#include <algorithm>
#include <cmath>

#include "book/number_text.h"

namespace ht {

std::size_t BookSide::lower_bound_from_best(double key) const {
  // Gallop from the back (the best price) towards the front, then search the bracketed range.
  std::size_t hi = entries_.size();  // every entry at or after hi has a key >= key
  std::size_t lo = 0;                // every entry before lo has a key < key
  std::size_t step = 1;
  while (hi > 0) {
    const std::size_t probe = hi > step ? hi - step : 0;
    if (entries_[probe].key < key) {
      lo = probe + 1;
      break;
    }
    hi = probe;
    step <<= 1;
  }
  // Halving without a branch on the comparison, whose outcome no predictor can guess: the
  // answer stays within [lo, lo + n].
  std::size_t n = hi - lo;
  while (n > 1) {
    const std::size_t half = n / 2;
    lo = entries_[lo + half].key < key ? lo + half : lo;
    n -= half;
  }
  return n == 1 && entries_[lo].key < key ? lo + 1 : lo;
}

void BookSide::set_level(double price, double qty) {
  if (std::isnan(price)) return;
  const double key = key_of(price);
  const std::size_t i = lower_bound_from_best(key);
  const bool found = i < entries_.size() && entries_[i].key == key;
  const auto at = entries_.begin() + static_cast<std::ptrdiff_t>(i);
  if (qty == 0) {
    if (found) entries_.erase(at);
  } else if (found) {
    entries_[i].qty = qty;
  } else {
    entries_.insert(at, Entry{key, qty});
  }
}

void BookSide::load(const Levels& levels) {
  entries_.clear();
  entries_.reserve(levels.size());
  for (const Level& level : levels) {
    if (!std::isnan(level.price)) entries_.push_back(Entry{key_of(level.price), level.qty});
  }
  // Venues list a side from the best price outwards, which is strictly descending by key here:
  // reversing it is the whole sort. Anything else is sorted keeping the list order among equal
  // prices, so that the last entry of a price wins as it would when set one by one.
  const auto descending = [](const Entry& a, const Entry& b) { return a.key > b.key; };
  const auto ascending = [](const Entry& a, const Entry& b) { return a.key < b.key; };
  const auto out_of_order = [](auto order) {
    return [order](const Entry& a, const Entry& b) { return !order(a, b); };
  };
  if (std::adjacent_find(entries_.begin(), entries_.end(), out_of_order(descending)) ==
      entries_.end()) {
    std::reverse(entries_.begin(), entries_.end());
  } else if (std::adjacent_find(entries_.begin(), entries_.end(), out_of_order(ascending)) !=
             entries_.end()) {
    std::stable_sort(entries_.begin(), entries_.end(), ascending);
    // Keep the last entry of every run of equal prices.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (i + 1 < entries_.size() && entries_[i + 1].key == entries_[i].key) continue;
      entries_[kept++] = entries_[i];
    }
    entries_.resize(kept);
  }
  std::erase_if(entries_, [](const Entry& e) { return e.qty == 0; });
}

std::optional<Level> BookSide::best() const {
  if (entries_.empty()) return std::nullopt;
  return Level{price_of(entries_.back().key), entries_.back().qty};
}

void BookSide::cut(std::size_t depth, Levels& dropped) {
  if (entries_.size() <= depth) return;
  // The worst prices sit at the front.
  const auto excess = static_cast<std::ptrdiff_t>(entries_.size() - depth);
  for (auto it = entries_.begin(); it != entries_.begin() + excess; ++it) {
    dropped.push_back(Level{price_of(it->key), 0});
  }
  entries_.erase(entries_.begin(), entries_.begin() + excess);
}

void BookSide::append_ascending(Levels& out) const {
  out.reserve(out.size() + entries_.size());
  if (kind_ == Kind::bids) {
    for (const Entry& e : entries_) out.push_back(Level{e.key, e.qty});
  } else {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      out.push_back(Level{-it->key, it->qty});
    }
  }
}

Levels BookSide::ascending() const {
  Levels out;
  append_ascending(out);
  return out;
}

bool LocalBook::apply_snapshot(DepthSnapshot snapshot) {
  bids.load(snapshot.bids);
  asks.load(snapshot.asks);
  last_update_id = snapshot.id;
  synced = false;
  pending_snapshot_id = snapshot.id;

  std::vector<DepthDiff> waiting;
  waiting.swap(buffer);
  for (const DepthDiff& diff : waiting) {
    // A gap empties the book and its buffer; the events after it are dropped with `waiting`.
    if (apply_diff(diff) == DiffOutcome::Gap) return false;
  }
  return true;
}

void LocalBook::apply_sides(const DepthDiff& diff) {
  for (const Level& level : diff.bids) bids.set_level(level.price, level.qty);
  for (const Level& level : diff.asks) asks.set_level(level.price, level.qty);
}

DiffOutcome LocalBook::apply_diff(const DepthDiff& diff) {
  if (!synced) {
    if (pending_snapshot_id) {
      const std::uint64_t id = *pending_snapshot_id;
      if (diff.u <= id) return DiffOutcome::Stale;
      // id + 1 cannot wrap: a pending id of 2^64 - 1 would have made every event stale above.
      if (diff.U <= id + 1) {
        synced = true;
        pending_snapshot_id.reset();
        apply_sides(diff);
        last_update_id = diff.u;
        last_u = diff.u;
        return DiffOutcome::Applied;
      }
    }
    buffer.push_back(diff);
    return DiffOutcome::Buffered;
  }

  if (diff.u <= last_update_id) return DiffOutcome::Stale;
  const bool continuous = spot_rule ? diff.U == last_u + 1 : diff.pu == last_u;
  if (continuous) {
    apply_sides(diff);
    last_update_id = diff.u;
    last_u = diff.u;
    return DiffOutcome::Applied;
  }
  synced = false;
  bids.clear();
  asks.clear();
  last_update_id = 0;
  buffer.clear();
  pending_snapshot_id.reset();
  return DiffOutcome::Gap;
}

std::uint64_t LocalBook::apply_levels(const Levels& bid_levels, const Levels& ask_levels,
                                      bool clear) {
  if (clear) {
    bids.load(bid_levels);
    asks.load(ask_levels);
    last_update_id = 0;
  } else {
    for (const Level& level : bid_levels) bids.set_level(level.price, level.qty);
    for (const Level& level : ask_levels) asks.set_level(level.price, level.qty);
  }
  synced = true;
  last_update_id += 1;
  last_u = last_update_id;
  return last_update_id;
}

namespace {

// Reads the raw text of a depth event's level list in one pass, without building a JSON tree.
class LevelListReader {
 public:
  explicit LevelListReader(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()) {}

  bool read(Levels& out) {
    skip_blanks();
    if (!take('[')) return false;
    skip_blanks();
    if (!take(']')) {
      while (true) {
        if (!read_row(out)) return false;
        skip_blanks();
        if (take(']')) break;
        if (!take(',')) return false;
        skip_blanks();
      }
    }
    skip_blanks();
    return p_ == end_;
  }

 private:
  bool read_row(Levels& out) {
    if (!take('[')) return false;
    skip_blanks();
    if (take(']')) return true;
    Level level;
    bool numbers = true;  // the first two strings hold numbers
    int count = 0;
    while (true) {
      if (count < 2) {
        double value = 0;
        bool number = false;
        if (!read_string(&value, number)) return false;
        numbers = numbers && number;
        (count == 0 ? level.price : level.qty) = value;
      } else {
        bool ignored = false;
        if (!read_string(nullptr, ignored)) return false;
      }
      ++count;
      skip_blanks();
      if (take(']')) break;
      if (!take(',')) return false;
      skip_blanks();
    }
    if (count >= 2 && numbers) out.push_back(level);
    return true;
  }

  // A JSON string without escape sequences. With value set, its text is read as a number in
  // place and number tells whether the whole text was one.
  bool read_string(double* value, bool& number) {
    if (!take('"')) return false;
    if (value != nullptr) {
      bool ok = false;
      const char* stop = read_number_prefix(p_, end_, *value, ok);
      number = ok && stop != p_ && stop != end_ && *stop == '"';
      if (number) {
        p_ = stop + 1;
        return true;
      }
    }
    while (p_ != end_ && *p_ != '"') {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '\\' || c < 0x20) return false;
      ++p_;
    }
    if (p_ == end_) return false;
    ++p_;
    return true;
  }

  bool take(char c) {
    if (p_ != end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  void skip_blanks() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

Levels depth_event_levels(std::optional<std::string_view> raw) {
  Levels levels;
  read_depth_event_levels(raw, levels);
  return levels;
}

void read_depth_event_levels(std::optional<std::string_view> raw, Levels& out) {
  out.clear();
  if (!raw) return;
  out.reserve(raw->size() / 16);
  if (!LevelListReader(*raw).read(out)) out.clear();
}

}  // namespace ht
