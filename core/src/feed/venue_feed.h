#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "book/local_book.h"
#include "book/venue_book_sync.h"

namespace ht {

class EndpointTable;

// One print in the venue's own size unit; ts is 0 when the message has no usable time.
struct VenueTrade {
  double price = 0;
  double qty = 0;
  std::int64_t ts = 0;
  bool buyer_maker = false;  // the taker sold
};

// What differs between the public market websockets of Bybit, OKX and Bitget: where to connect,
// what to send once connected, and how to read one text frame. The adapters hold no state and do
// no I/O; a frame that is not of the asked kind (an acknowledgement, an error event, the other
// kind, text that is not JSON) gives nothing, never an error.
class VenueFeed {
 public:
  virtual ~VenueFeed() = default;

  virtual std::uint8_t venue_id() const = 0;
  // The venue's public websocket: its origin in the endpoint table and its fixed path. The
  // symbol does not change it.
  virtual std::string ws_url(const EndpointTable& endpoints, std::string_view symbol) const = 0;
  // One message subscribing the book channel and the trade channel of the symbol together.
  virtual std::vector<std::string> subscribe_messages(std::string_view symbol) const = 0;
  virtual std::optional<VenueBookUpdate> parse_book(std::string_view text) const = 0;
  // Every trade of the message, in order; none for a message that is no trade message or holds
  // a trade whose price or size does not read (the whole message is dropped then).
  virtual std::vector<VenueTrade> parse_trade(std::string_view text) const = 0;
  // Whether book and trade sizes come in contracts rather than base units.
  virtual bool sizes_in_contracts() const { return false; }
  // How the book's continuity is checked, and the depth it is kept to (0: as sent).
  virtual BookRule book_rule() const = 0;
  virtual std::size_t book_depth() const { return 0; }
  // What takes a fresh snapshot of the book on the open socket: leaving and joining the book
  // channel again (the venue pushes a snapshot to a new subscription). OKX sends none: its
  // snapshot comes from REST.
  virtual std::vector<std::string> resubscribe_messages(std::string_view) const { return {}; }
  // The venue's application ping, which keeps an idle public socket open: OKX and Bitget the
  // text "ping", Bybit {"op":"ping"}. Their answers parse as neither a book nor a trade.
  virtual std::string ping_text() const { return "ping"; }

  // A quantity divided by a contract size; unchanged without a positive contract size.
  static double contract_size_qty(double qty, std::optional<double> contract_size);
};

class BybitFeed final : public VenueFeed {
 public:
  std::uint8_t venue_id() const override { return 1; }
  std::string ws_url(const EndpointTable& endpoints, std::string_view symbol) const override;
  std::vector<std::string> subscribe_messages(std::string_view symbol) const override;
  std::optional<VenueBookUpdate> parse_book(std::string_view text) const override;
  std::vector<VenueTrade> parse_trade(std::string_view text) const override;
  BookRule book_rule() const override { return BookRule::bybit; }
  std::size_t book_depth() const override { return 50; }
  std::vector<std::string> resubscribe_messages(std::string_view symbol) const override;
  std::string ping_text() const override { return R"({"op":"ping"})"; }
};

class OkxFeed final : public VenueFeed {
 public:
  std::uint8_t venue_id() const override { return 2; }
  std::string ws_url(const EndpointTable& endpoints, std::string_view symbol) const override;
  std::vector<std::string> subscribe_messages(std::string_view symbol) const override;
  std::optional<VenueBookUpdate> parse_book(std::string_view text) const override;
  std::vector<VenueTrade> parse_trade(std::string_view text) const override;
  bool sizes_in_contracts() const override { return true; }
  BookRule book_rule() const override { return BookRule::okx; }
  // GET /api/v5/market/books of the symbol's swap, 400 levels a side (the depth of "books").
  std::string rest_book_url(const EndpointTable& endpoints, std::string_view symbol) const;
  // The REST order book reply: its levels and seqId; nothing for a reply without a book.
  std::optional<VenueBookUpdate> parse_rest_book(std::string_view body) const;
};

class BitgetFeed final : public VenueFeed {
 public:
  std::uint8_t venue_id() const override { return 3; }
  std::string ws_url(const EndpointTable& endpoints, std::string_view symbol) const override;
  std::vector<std::string> subscribe_messages(std::string_view symbol) const override;
  std::optional<VenueBookUpdate> parse_book(std::string_view text) const override;
  std::vector<VenueTrade> parse_trade(std::string_view text) const override;
  BookRule book_rule() const override { return BookRule::bitget; }
  std::vector<std::string> resubscribe_messages(std::string_view symbol) const override;
};

// The adapter of a venue by name (any case): "okx", "bybit", "bitget"; nothing for any other.
std::unique_ptr<VenueFeed> is_supported_venue(std::string_view venue);

}  // namespace ht
