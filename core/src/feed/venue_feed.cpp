#include "feed/venue_feed.h"

#include <fmt/format.h>

#include <boost/json.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <charconv>
#include <utility>

#include "book/number_text.h"
#include "exchange/venue_symbols.h"
#include "feed/depth_snapshot.h"
#include "feed/json_scan.h"
#include "feed/text_case.h"
#include "net/endpoints.h"

namespace ht {
namespace {

namespace bj = boost::json;

// Reads the text as JSON and hands the document to `read`; text that is not JSON gives the
// empty answer. The document lives in a buffer on the stack (a heap block only for a large
// frame): the feed reads several hundred frames a second.
template <class Read>
auto read_json(std::string_view text, Read&& read) -> decltype(read(std::declval<bj::value&>())) {
  unsigned char buffer[16384];
  bj::monotonic_resource resource(buffer, sizeof buffer);
  boost::system::error_code ec;
  bj::value doc = bj::parse(text, ec, &resource);
  if (ec) return {};
  return read(doc);
}

const bj::value* member(const bj::value& v, std::string_view name) {
  const auto* object = v.if_object();
  return object ? object->if_contains(name) : nullptr;
}

bool string_is(const bj::value* v, std::string_view text) {
  return v != nullptr && v->is_string() && v->get_string() == text;
}

// The levels of the member `name`: every row of strings that read as numbers, in order.
Levels levels_field(const bj::value& v, std::string_view name) {
  const auto* rows = member(v, name);
  if (rows == nullptr || !rows->is_array()) return {};
  return parse_levels(rows->get_array());
}

// The first element of a non-empty "data" array.
const bj::value* first_data(const bj::value& doc) {
  const auto* data = member(doc, "data");
  if (data == nullptr || !data->is_array() || data->get_array().empty()) return nullptr;
  return &data->get_array().front();
}

// The channel named in "arg", when the message has one.
const bj::value* arg_channel(const bj::value& doc) {
  const auto* arg = member(doc, "arg");
  return arg ? member(*arg, "channel") : nullptr;
}

std::optional<double> number_member(const bj::value& v, std::string_view name) {
  const auto* text = member(v, name);
  if (text == nullptr || !text->is_string()) return std::nullopt;
  return parse_number_text(text->get_string());
}

// A time sent as a string of decimal digits with an optional sign; 0 otherwise.
std::int64_t text_ms(const bj::value& v, std::string_view name) {
  const auto* text = member(v, name);
  if (text == nullptr || !text->is_string()) return 0;
  std::string_view digits = text->get_string();
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return 0;
  return out;
}

// A time sent as a JSON integer within the signed 64-bit range; 0 otherwise.
std::int64_t integer_ms(const bj::value& v, std::string_view name) {
  const auto* number = member(v, name);
  if (number == nullptr) return 0;
  if (number->is_int64()) return number->get_int64();
  if (number->is_uint64()) {
    const auto u = number->get_uint64();
    return u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(u) : 0;
  }
  return 0;
}

// The member names of one venue's trade objects.
struct TradeFields {
  std::string_view price;
  std::string_view qty;
  std::string_view side;
  std::string_view sell;  // the side value of a taker that sold; case matters
  std::string_view ts;
  bool ts_is_integer;
};

std::vector<VenueTrade> read_trades(const bj::value& doc, const TradeFields& f) {
  const auto* data = member(doc, "data");
  if (data == nullptr || !data->is_array()) return {};
  std::vector<VenueTrade> trades;
  trades.reserve(data->get_array().size());
  for (const bj::value& item : data->get_array()) {
    const auto price = number_member(item, f.price);
    const auto qty = number_member(item, f.qty);
    if (!price || !qty) return {};
    trades.push_back(VenueTrade{*price, *qty,
                                f.ts_is_integer ? integer_ms(item, f.ts) : text_ms(item, f.ts),
                                string_is(member(item, f.side), f.sell)});
  }
  return trades;
}

// {"op":"subscribe","args":[...]} through the JSON writer: a symbol holding quotes or
// backslashes stays one string and cannot add members.
std::vector<std::string> subscribe_text(bj::array args) {
  bj::object message;
  message["op"] = "subscribe";
  message["args"] = std::move(args);
  return {bj::serialize(message)};
}

}  // namespace

double VenueFeed::contract_size_qty(double qty, std::optional<double> contract_size) {
  if (contract_size && *contract_size > 0) return qty / *contract_size;
  return qty;
}

// Bybit v5 linear: "orderbook.50.<S>" (snapshot, then deltas) and "publicTrade.<S>".

std::string BybitFeed::ws_url(const EndpointTable& endpoints, std::string_view) const {
  return endpoints.origin(endpoint::bybit_ws) + "/v5/public/linear";
}

std::vector<std::string> BybitFeed::subscribe_messages(std::string_view symbol) const {
  const std::string inst = unicode_upper(symbol);
  return subscribe_text(
      bj::array{bj::string("orderbook.50." + inst), bj::string("publicTrade." + inst)});
}

std::optional<VenueBookUpdate> BybitFeed::parse_book(std::string_view text) const {
  return read_json(text, [](const bj::value& doc) -> std::optional<VenueBookUpdate> {
    const auto* topic = member(doc, "topic");
    if (topic == nullptr || !topic->is_string() || !topic->get_string().starts_with("orderbook.")) {
      return std::nullopt;
    }
    const auto* data = member(doc, "data");
    if (data == nullptr) return std::nullopt;
    VenueBookUpdate update{levels_field(*data, "b"), levels_field(*data, "a"),
                           string_is(member(doc, "type"), "snapshot")};
    // "u": the update id, one more than the last; 1 after a restart of the venue's service.
    if (const auto* u = member(*data, "u"); u != nullptr && u->is_int64()) {
      update.seq = u->get_int64();
    }
    return update;
  });
}

// https://bybit-exchange.github.io/docs/v5/ws/connect ("unsubscribe"): leaving a topic and
// subscribing it again makes the venue push the topic's snapshot afresh.
std::vector<std::string> BybitFeed::resubscribe_messages(std::string_view symbol) const {
  const std::string topic = "orderbook.50." + unicode_upper(symbol);
  bj::object leave{{"op", "unsubscribe"}, {"args", bj::array{bj::string(topic)}}};
  bj::object join{{"op", "subscribe"}, {"args", bj::array{bj::string(topic)}}};
  return {bj::serialize(leave), bj::serialize(join)};
}

std::vector<VenueTrade> BybitFeed::parse_trade(std::string_view text) const {
  return read_json(text, [](const bj::value& doc) -> std::vector<VenueTrade> {
    const auto* topic = member(doc, "topic");
    if (topic == nullptr || !topic->is_string() ||
        !topic->get_string().starts_with("publicTrade.")) {
      return {};
    }
    return read_trades(doc, {"p", "v", "S", "Sell", "T", true});
  });
}

// OKX v5 public: "books" (snapshot, then updates) and "trades" of the USDT swap.

std::string OkxFeed::ws_url(const EndpointTable& endpoints, std::string_view) const {
  return endpoints.origin(endpoint::okx_ws) + "/ws/v5/public";
}

std::vector<std::string> OkxFeed::subscribe_messages(std::string_view symbol) const {
  const std::string inst = okx_inst_id(symbol);
  return subscribe_text(bj::array{bj::object{{"channel", "books"}, {"instId", inst}},
                                  bj::object{{"channel", "trades"}, {"instId", inst}}});
}

namespace {

// OKX's and Bitget's book message ("arg"."channel", "action", data[0] bids and asks) read in one
// pass over its text, as the document tree would read it (a later duplicate member wins, rows
// follow parse_levels, text that is not JSON gives nothing): the books come many times a second,
// and building a tree of their level strings would cost more than all the rest.
class ArgBookReader : JsonScanner {
 public:
  explicit ArgBookReader(std::string_view text) : JsonScanner(text) {}

  // `rest`: a REST order book reply, which names no channel.
  std::optional<VenueBookUpdate> read(bool books15_too, bool rest = false) {
    skip_blanks();
    // Whether or not the rest is JSON, a text that is no object holds no book.
    if (!at('{')) return std::nullopt;
    if (!object([this](std::string_view key) { return top_member(key); })) return std::nullopt;
    skip_blanks();
    if (!at_end()) return std::nullopt;
    const bool books =
        rest || (channel_ && (*channel_ == "books" || (books15_too && *channel_ == "books15")));
    if (!books || !payload_) return std::nullopt;
    update_.snapshot = snapshot_ || rest;
    return std::move(update_);
  }

 private:
  bool at(char c) const { return !at_end() && peek() == c; }

  // The object at the position, each member's value handed to `member` by name.
  template <class Member>
  bool object(Member&& member) {
    advance();
    skip_blanks();
    if (take('}')) return true;
    while (true) {
      if (!member_name()) return false;
      if (!member(key())) return false;
      skip_blanks();
      if (take('}')) return true;
      if (!take(',')) return error("expected `,` or `}`");
      skip_blanks();
    }
  }

  bool top_member(std::string_view key) {
    if (key == "arg") {
      channel_.reset();
      if (!at('{')) return skip_value(1);
      return object([this](std::string_view name) {
        if (name != "channel") return skip_value(2);
        channel_.reset();
        if (!at('"')) return skip_value(2);
        std::string text;
        if (!string(&text)) return false;
        channel_ = std::move(text);
        return true;
      });
    }
    if (key == "action") {
      snapshot_ = false;
      if (!at('"')) return skip_value(1);
      std::string text;
      if (!string(&text)) return false;
      snapshot_ = text == "snapshot";
      return true;
    }
    if (key == "data") return data();
    return skip_value(1);
  }

  bool data() {
    payload_ = false;
    update_ = VenueBookUpdate{};
    if (!at('[')) return skip_value(1);
    advance();
    skip_blanks();
    if (take(']')) return true;
    payload_ = true;
    if (at('{')) {
      const bool read = object([this](std::string_view name) {
        if (name == "bids") return levels(update_.bids, update_.bid_texts);
        if (name == "asks") return levels(update_.asks, update_.ask_texts);
        // OKX: seqId, prevSeqId (-1 on a snapshot), checksum; Bitget: seq, checksum.
        if (name == "seqId" || name == "seq") return integer(update_.seq);
        if (name == "prevSeqId") return integer(update_.prev_seq);
        if (name == "checksum") {
          std::optional<std::int64_t> sum;
          if (!integer(sum)) return false;
          update_.checksum = sum ? static_cast<std::int32_t>(*sum) : 0;
          return true;
        }
        return skip_value(3);
      });
      if (!read) return false;
    } else if (!skip_value(2)) {
      return false;
    }
    std::size_t count = 1;
    return rest_of_array(count, 2);
  }

  // A JSON integer, or a string of one (REST replies send numbers as strings); anything else
  // leaves the value unset.
  bool integer(std::optional<std::int64_t>& out) {
    out.reset();
    if (at('"')) {
      const char* start = position() + 1;
      if (!string(nullptr)) return false;
      std::int64_t value = 0;
      const char* last = position() - 1;
      const auto [end, ec] = std::from_chars(start, last, value);
      if (ec == std::errc{} && end == last) out = value;
      return true;
    }
    if (at_end() || !(peek() == '-' || (peek() >= '0' && peek() <= '9'))) return skip_value(4);
    Number token;
    if (!number(token)) return false;
    std::int64_t value = 0;
    const char* last = token.text.data() + token.text.size();
    const auto [end, ec] = std::from_chars(token.text.data(), last, value);
    if (token.integral && ec == std::errc{} && end == last) out = value;
    return true;
  }

  // A level list: rows whose first two elements are strings holding numbers; any other row is
  // skipped, and anything but a list gives no levels. `texts` gets each level's "price:size" as
  // written.
  bool levels(Levels& out, std::vector<std::string>& texts) {
    out.clear();
    texts.clear();
    if (!at('[')) return skip_value(3);
    advance();
    skip_blanks();
    if (take(']')) return true;
    while (true) {
      skip_blanks();
      if (!row(out, texts)) return false;
      skip_blanks();
      if (take(']')) return true;
      if (!take(',')) return error("expected `,` or `]`");
    }
  }

  bool row(Levels& out, std::vector<std::string>& texts) {
    if (!at('[')) return skip_value(4);
    advance();
    skip_blanks();
    if (take(']')) return true;
    double price = 0;
    double qty = 0;
    bool usable = true;
    std::string_view price_text;
    std::string_view qty_text;
    if (!cell(price, usable, price_text)) return false;
    skip_blanks();
    if (take(']')) return true;  // one element: no level
    if (!take(',')) return error("expected `,` or `]`");
    skip_blanks();
    if (!cell(qty, usable, qty_text)) return false;
    std::size_t count = 2;
    if (!rest_of_array(count, 5)) return false;
    if (usable) {
      out.push_back(Level{price, qty});
      std::string text;
      text.reserve(price_text.size() + 1 + qty_text.size());
      text.append(price_text).append(1, ':').append(qty_text);
      texts.push_back(std::move(text));
    }
    return true;
  }

  // The cell's number, and its text between the quotes as sent.
  bool cell(double& value, bool& usable, std::string_view& text) {
    if (!at('"')) {
      usable = false;
      return skip_value(5);
    }
    const char* start = position() + 1;
    bool is_number = false;
    if (!number_string(value, is_number)) return false;
    text = std::string_view(start, static_cast<std::size_t>(position() - 1 - start));
    usable = usable && is_number;
    return true;
  }

  std::optional<std::string> channel_;
  bool snapshot_ = false;
  bool payload_ = false;
  VenueBookUpdate update_;
};

std::optional<VenueBookUpdate> arg_book(std::string_view text, bool books15_too) {
  return ArgBookReader(text).read(books15_too);
}

// {"op":"unsubscribe",...} then {"op":"subscribe",...} of one channel argument.
std::vector<std::string> leave_and_join(bj::object arg) {
  bj::object leave{{"op", "unsubscribe"}, {"args", bj::array{arg}}};
  bj::object join{{"op", "subscribe"}, {"args", bj::array{std::move(arg)}}};
  return {bj::serialize(leave), bj::serialize(join)};
}

std::vector<VenueTrade> arg_trades(std::string_view text, std::string_view channel,
                                   const TradeFields& fields) {
  return read_json(text, [&](const bj::value& doc) -> std::vector<VenueTrade> {
    if (!string_is(arg_channel(doc), channel) || first_data(doc) == nullptr) return {};
    return read_trades(doc, fields);
  });
}

}  // namespace

std::optional<VenueBookUpdate> OkxFeed::parse_book(std::string_view text) const {
  return arg_book(text, false);
}

std::vector<VenueTrade> OkxFeed::parse_trade(std::string_view text) const {
  return arg_trades(text, "trades", {"px", "sz", "side", "sell", "ts", false});
}

std::string OkxFeed::rest_book_url(const EndpointTable& endpoints, std::string_view symbol) const {
  // The instrument id holds letters, digits and "-" only once it is made from a symbol; it is
  // percent-encoded all the same, so that nothing from a page can add a parameter.
  std::string inst;
  for (const char c : okx_inst_id(symbol)) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      inst += c;
    } else {
      inst += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return endpoints.origin(endpoint::okx_rest) + "/api/v5/market/books?instId=" + inst + "&sz=400";
}

std::optional<VenueBookUpdate> OkxFeed::parse_rest_book(std::string_view body) const {
  return ArgBookReader(body).read(false, true);
}

// Bitget v2 public: "books" (snapshot, then updates) and "trade" of USDT-FUTURES. The feeds read
// the live market only: there is no demo form of the public channels.

std::string BitgetFeed::ws_url(const EndpointTable& endpoints, std::string_view) const {
  return endpoints.origin(endpoint::bitget_ws) + "/v2/ws/public";
}

std::vector<std::string> BitgetFeed::subscribe_messages(std::string_view symbol) const {
  const std::string inst = unicode_upper(symbol);
  return subscribe_text(
      bj::array{bj::object{{"instType", "USDT-FUTURES"}, {"channel", "books"}, {"instId", inst}},
                bj::object{{"instType", "USDT-FUTURES"}, {"channel", "trade"}, {"instId", inst}}});
}

std::optional<VenueBookUpdate> BitgetFeed::parse_book(std::string_view text) const {
  return arg_book(text, true);
}

// Bitget's websocket "unsubscribe" op: a new subscription of "books" is pushed the whole book
// first (https://www.bitget.com/api-doc/contract/websocket/public/Order-Book-Channel).
std::vector<std::string> BitgetFeed::resubscribe_messages(std::string_view symbol) const {
  return leave_and_join(bj::object{
      {"instType", "USDT-FUTURES"}, {"channel", "books"}, {"instId", unicode_upper(symbol)}});
}

std::vector<VenueTrade> BitgetFeed::parse_trade(std::string_view text) const {
  return arg_trades(text, "trade", {"price", "size", "side", "sell", "ts", false});
}

std::unique_ptr<VenueFeed> is_supported_venue(std::string_view venue) {
  const std::string name = unicode_lower(venue);
  if (name == "okx") return std::make_unique<OkxFeed>();
  if (name == "bitget") return std::make_unique<BitgetFeed>();
  if (name == "bybit") return std::make_unique<BybitFeed>();
  return nullptr;
}

}  // namespace ht
