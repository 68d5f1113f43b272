#include "book/venue_book_sync.h"

#include <array>
#include <utility>

namespace ht {

std::string_view book_fault_text(BookFault fault) {
  switch (fault) {
    case BookFault::none:
      return "no fault";
    case BookFault::gap:
      return "sequence gap";
    case BookFault::checksum:
      return "checksum mismatch";
    case BookFault::crossed:
      return "crossed book";
  }
  return "";
}

namespace {

// Slicing-by-8 tables: t[0] is the byte-wise table, t[k][i] the CRC of byte i followed by k
// zero bytes, so that eight bytes take eight look-ups and no loop over bits.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

const CrcTables& crc_tables() {
  static const CrcTables tables = [] {
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
      for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    return t;
  }();
  return tables;
}

// The running CRC32 register over more bytes (start from 0xFFFFFFFF, end by inverting).
std::uint32_t crc_update(std::uint32_t crc, std::string_view bytes) {
  const auto& t = crc_tables();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    const std::uint32_t lo =
        crc ^ (static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; --n, ++p) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) { return crc_update(0xFFFFFFFFu, bytes) ^ 0xFFFFFFFFu; }

// OKX: https://www.okx.com/docs-v5/en/#order-book-trading-market-data-ws-order-book-channel
// ("Checksum"); Bitget: https://www.bitget.com/api-doc/contract/websocket/public/Order-Book-Channel
// ("Checksum"). Both: the first 25 levels of each side, "bid:ask" pairs in turn, each level
// "price:size" with the strings exactly as received (trailing zeros kept), CRC32 as signed int.
std::int32_t book_checksum(const std::vector<std::string_view>& bids,
                           const std::vector<std::string_view>& asks) {
  constexpr std::size_t kLevels = 25;
  std::string text;
  text.reserve(64 * kLevels);
  const auto add = [&](std::string_view level) {
    if (!text.empty()) text += ':';
    text += level;
  };
  for (std::size_t i = 0; i < kLevels; ++i) {
    if (i < bids.size()) add(bids[i]);
    if (i < asks.size()) add(asks[i]);
  }
  return static_cast<std::int32_t>(crc32(text));
}

void LevelTexts::clear() {
  bids_.clear();
  asks_.clear();
}

namespace {

template <class Side>
void apply_side(Side& side, const Levels& levels, const std::vector<std::string>& texts) {
  if (texts.size() != levels.size()) return;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (levels[i].qty == 0) {
      side.erase(levels[i].price);
    } else {
      side.insert_or_assign(levels[i].price, texts[i]);
    }
  }
}

}  // namespace

void LevelTexts::apply(const Levels& bids, const std::vector<std::string>& bid_texts,
                       const Levels& asks, const std::vector<std::string>& ask_texts) {
  apply_side(bids_, bids, bid_texts);
  apply_side(asks_, asks, ask_texts);
}

void LevelTexts::erase(bool bid, double price) {
  if (bid) {
    bids_.erase(price);
  } else {
    asks_.erase(price);
  }
}

// The same text as book_checksum, fed to the CRC level by level without being built: the check
// runs on every update.
std::int32_t LevelTexts::checksum() const {
  std::uint32_t crc = 0xFFFFFFFFu;
  bool first = true;
  const auto add = [&](const std::string& level) {
    if (!first) crc = crc_update(crc, ":");
    first = false;
    crc = crc_update(crc, level);
  };
  auto bid = bids_.begin();
  auto ask = asks_.begin();
  for (int i = 0; i < 25; ++i) {
    if (bid != bids_.end()) add((bid++)->second);
    if (ask != asks_.end()) add((ask++)->second);
  }
  return static_cast<std::int32_t>(crc ^ 0xFFFFFFFFu);
}

VenueBookSync::VenueBookSync(BookRule rule, double size_scale, std::size_t depth)
    : rule_(rule), size_scale_(size_scale), depth_(depth) {}

bool VenueBookSync::take_rest_request() {
  const bool wanted = rest_wanted_;
  rest_wanted_ = false;
  if (wanted) rest_asked_ = true;
  return wanted;
}

void VenueBookSync::rest_failed() {
  rest_asked_ = false;
  if (!live_) rest_wanted_ = true;
}

void VenueBookSync::scale(VenueBookUpdate& update) const {
  if (size_scale_ == 1) return;
  for (Level& level : update.bids) level.qty *= size_scale_;
  for (Level& level : update.asks) level.qty *= size_scale_;
}

// The levels that fall beyond the subscribed depth leave the book, and the update lists them as
// removed so that the windows drop them too.
void VenueBookSync::cut(VenueBookUpdate& update, LocalBook& book) {
  if (depth_ == 0) return;
  const std::size_t bids = update.bids.size();
  const std::size_t asks = update.asks.size();
  book.bids.cut(depth_, update.bids);
  book.asks.cut(depth_, update.asks);
  for (std::size_t i = bids; i < update.bids.size(); ++i) texts_.erase(true, update.bids[i].price);
  for (std::size_t i = asks; i < update.asks.size(); ++i) texts_.erase(false, update.asks[i].price);
}

void VenueBookSync::replace(VenueBookUpdate& update, LocalBook& book) {
  scale(update);
  book.apply_levels(update.bids, update.asks, true);
  texts_.clear();
  texts_.apply(update.bids, update.bid_texts, update.asks, update.ask_texts);
  cut(update, book);
  live_ = true;
  has_seq_ = update.seq.has_value();
  last_seq_ = update.seq.value_or(0);
}

void VenueBookSync::change(VenueBookUpdate& update, LocalBook& book) {
  scale(update);
  book.apply_levels(update.bids, update.asks, false);
  texts_.apply(update.bids, update.bid_texts, update.asks, update.ask_texts);
  cut(update, book);
  if (update.seq) {
    has_seq_ = true;
    last_seq_ = *update.seq;
  }
}

BookStep VenueBookSync::fail(BookFault fault, LocalBook& book) {
  fault_ = fault;
  live_ = false;
  has_seq_ = false;
  texts_.clear();
  buffer_.clear();
  rest_.reset();
  newest_seen_.reset();
  book = LocalBook();
  // OKX takes its next book from REST (unless one is on its way: the bridge tells whether it is
  // still of use); the others from the snapshot of a new subscription.
  if (rule_ == BookRule::okx && !rest_asked_) rest_wanted_ = true;
  return BookStep::fault;
}

// The checksum (when one was sent) and the crossing of the book as it now stands.
BookStep VenueBookSync::checked(LocalBook& book, std::int32_t checksum) {
  if (checksum != 0 && texts_.checksum() != checksum) return fail(BookFault::checksum, book);
  const auto bid = book.bids.best();
  const auto ask = book.asks.best();
  if (bid && ask && bid->price >= ask->price) return fail(BookFault::crossed, book);
  return BookStep::applied;
}

BookStep VenueBookSync::on_message(VenueBookUpdate& update, LocalBook& book) {
  // Bybit sends a snapshot with u = 1 when its service restarts: it replaces the book too.
  const bool replaces =
      update.snapshot || (rule_ == BookRule::bybit && update.seq && *update.seq == 1);
  if (replaces) {
    buffer_.clear();
    rest_.reset();
    rest_wanted_ = false;
    replace(update, book);
    return checked(book, update.checksum) == BookStep::applied ? BookStep::replaced
                                                               : BookStep::fault;
  }
  if (!live_) {
    if (rule_ != BookRule::okx) return BookStep::waiting;  // the subscription's snapshot comes
    if (buffer_.size() >= kMaxBuffered) return fail(BookFault::gap, book);
    if (update.seq) newest_seen_ = update.seq;
    buffer_.push_back(std::move(update));
    if (!rest_asked_ && !rest_) rest_wanted_ = true;
    return rest_ ? bridge(book) : BookStep::waiting;
  }
  if (has_seq_) {
    bool continues = true;
    switch (rule_) {
      case BookRule::okx:
        // Each update names the seqId it follows; an update without changes repeats the last
        // seqId as both, and a reset after maintenance starts lower but still names it.
        continues = !update.prev_seq || *update.prev_seq == last_seq_;
        break;
      case BookRule::bybit:
        continues = !update.seq || *update.seq == last_seq_ + 1;
        break;
      case BookRule::bitget:
        continues = !update.seq || *update.seq > last_seq_;
        break;
    }
    if (!continues) return fail(BookFault::gap, book);
  }
  change(update, book);
  return checked(book, update.checksum);
}

BookStep VenueBookSync::on_rest_snapshot(VenueBookUpdate& snapshot, LocalBook& book) {
  rest_asked_ = false;
  if (live_) return BookStep::waiting;  // a pushed snapshot got there first
  rest_ = std::move(snapshot);
  return bridge(book);
}

// OKX's way to join the stream to a REST book
// (https://www.okx.com/docs-v5/log_en, "How to manage a local order book correctly"): drop the
// buffered updates whose seqId is at or below the snapshot's; a snapshot older than the first
// update left (its seqId below that update's prevSeqId) is fetched again; otherwise that update
// satisfies prevSeqId <= snapshot seqId < seqId, and it and every later one apply in turn, each
// prevSeqId equal to the seqId before it.
BookStep VenueBookSync::bridge(LocalBook& book) {
  if (!rest_) return BookStep::waiting;
  if (!rest_->seq) {
    // A book without a seqId cannot be placed in the stream: ask again.
    rest_.reset();
    rest_wanted_ = true;
    return BookStep::waiting;
  }
  const std::int64_t at = *rest_->seq;
  bool reached = false;
  while (!buffer_.empty() && buffer_.front().seq && *buffer_.front().seq <= at) {
    reached = reached || *buffer_.front().seq == at;
    buffer_.pop_front();
  }
  if (buffer_.empty()) {
    // The stream's newest update is the snapshot's own state: the book is live at once.
    if (!(reached || (newest_seen_ && *newest_seen_ == at))) return BookStep::waiting;
  } else if (buffer_.front().prev_seq && *buffer_.front().prev_seq > at) {
    rest_.reset();
    rest_wanted_ = true;
    return BookStep::waiting;
  }
  VenueBookUpdate loaded = std::move(*rest_);
  rest_.reset();
  replace(loaded, book);
  std::int32_t checksum = 0;
  bool first = true;
  while (!buffer_.empty()) {
    VenueBookUpdate update = std::move(buffer_.front());
    buffer_.pop_front();
    if (!first && update.prev_seq && *update.prev_seq != last_seq_) {
      return fail(BookFault::gap, book);
    }
    first = false;
    change(update, book);
    checksum = update.checksum;
  }
  return checked(book, checksum) == BookStep::applied ? BookStep::replaced : BookStep::fault;
}

}  // namespace ht
