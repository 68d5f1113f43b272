#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "book/local_book.h"

// The continuity checks that keep the book of OKX, Bybit and Bitget right: each venue's sequence
// rule, the checksum of OKX and Bitget, and a crossed book taken as a fault. On a fault the book
// is dropped and the caller takes a fresh snapshot (OKX: its REST order book, bridged with the
// updates buffered meanwhile; Bybit and Bitget: the snapshot a new subscription pushes).
namespace ht {

enum class BookRule { okx, bybit, bitget };

// One book message of a venue: its levels in the order sent, whether it replaces the whole book,
// and what its continuity is checked by. `texts` holds "price:size" of each level as the venue
// wrote it (bids first, then asks, in the order of `bids` and `asks`), for the checksum.
struct VenueBookUpdate {
  Levels bids;
  Levels asks;
  bool snapshot = false;
  std::optional<std::int64_t> seq{};       // OKX seqId, Bybit u, Bitget seq
  std::optional<std::int64_t> prev_seq{};  // OKX prevSeqId
  std::int32_t checksum = 0;               // 0: none sent
  std::vector<std::string> bid_texts{};
  std::vector<std::string> ask_texts{};
};

enum class BookFault { none, gap, checksum, crossed };

// The words of a fault in the feed's log line.
std::string_view book_fault_text(BookFault fault);

// What a message did to the book.
enum class BookStep {
  applied,   // changes applied to a live book: send them as a delta
  replaced,  // the book was (re)loaded: send it whole
  waiting,   // held or dropped until a snapshot arrives; nothing to send
  fault,     // the book was dropped: fetch a fresh snapshot
};

// CRC32 (IEEE) of the bytes.
std::uint32_t crc32(std::string_view bytes);

// The checksum OKX and Bitget send: CRC32, as a signed 32-bit number, of the top 25 levels
// written "price:size" as sent, bid and ask interleaved (best first), a side that runs out
// leaving the other to go on alone. Each entry is one level's "price:size".
std::int32_t book_checksum(const std::vector<std::string_view>& bids,
                           const std::vector<std::string_view>& asks);

// The book's levels as the venue wrote them, kept beside the numeric book for the checksum.
class LevelTexts {
 public:
  void clear();
  void apply(const Levels& bids, const std::vector<std::string>& bid_texts, const Levels& asks,
             const std::vector<std::string>& ask_texts);
  // Drops what the numeric book dropped beyond its depth.
  void erase(bool bid, double price);
  std::int32_t checksum() const;

 private:
  std::map<double, std::string, std::greater<>> bids_;
  std::map<double, std::string> asks_;
};

// The state of one subscription's book: whether it is live, the sequence it continues from, the
// updates buffered for a REST snapshot. It changes the LocalBook it is handed (its caller holds
// the book's lock) and never does I/O.
class VenueBookSync {
 public:
  // `size_scale` multiplies every size before it reaches the book (OKX contracts to base units);
  // `depth` cuts each side to the subscribed depth after every message (0: no cut).
  VenueBookSync(BookRule rule, double size_scale, std::size_t depth);

  BookStep on_message(VenueBookUpdate& update, LocalBook& book);
  // OKX: the REST order book, with its seqId in `seq`.
  BookStep on_rest_snapshot(VenueBookUpdate& snapshot, LocalBook& book);

  // OKX: true once when the book needs a REST snapshot (the stream pushed none, or a fault).
  bool take_rest_request();
  // OKX: the REST book asked for could not be read; it is asked for again.
  void rest_failed();
  BookFault last_fault() const { return fault_; }
  bool live() const { return live_; }

  // The most updates held for a REST snapshot; beyond it the wait counts as a fault.
  static constexpr std::size_t kMaxBuffered = 4096;

 private:
  void replace(VenueBookUpdate& update, LocalBook& book);
  void change(VenueBookUpdate& update, LocalBook& book);
  BookStep checked(LocalBook& book, std::int32_t checksum);
  BookStep fail(BookFault fault, LocalBook& book);
  BookStep bridge(LocalBook& book);
  void scale(VenueBookUpdate& update) const;
  void cut(VenueBookUpdate& update, LocalBook& book);

  BookRule rule_;
  double size_scale_;
  std::size_t depth_;
  bool live_ = false;
  std::int64_t last_seq_ = 0;
  bool has_seq_ = false;
  BookFault fault_ = BookFault::none;
  LevelTexts texts_;
  // OKX without a pushed snapshot: updates waiting for the REST book, and that book.
  std::deque<VenueBookUpdate> buffer_;
  std::optional<VenueBookUpdate> rest_;
  std::optional<std::int64_t> newest_seen_;
  bool rest_wanted_ = false;
  bool rest_asked_ = false;
};

}  // namespace ht
