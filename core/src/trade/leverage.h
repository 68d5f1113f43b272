#pragma once

// How a symbol is margined on its venue: the leverage in force read and changed on each of the
// five venues, and the margin mode of a Binance USD-M futures symbol. Nothing is kept: each call
// copies the keys it needs, makes its requests and answers.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace ht {

struct TradeState;

// The leverage in force after the change: on Binance USD-M futures the value the exchange
// reports ("bad leverage response" unless it is a JSON integer of 0 to 4294967295), on OKX,
// Bybit and Bitget the requested one (Bybit's 110043, "leverage not modified", is a success).
// Binance spot fails with "spot has no leverage" before any key is read.
boost::asio::awaitable<Result<std::uint32_t>> set_leverage(TradeState& trade, std::string symbol,
                                                           std::uint32_t leverage,
                                                           std::optional<std::string> venue);

// The leverage in force. Each venue's figure is read as that venue writes it: Binance only as an
// integer text ("bad leverage field" otherwise), OKX rounded and at least 1, Bybit rounded with a
// negative value giving 0, Bitget refusing anything not above 0. Binance spot is always 1, with
// no keys and no request.
boost::asio::awaitable<Result<std::uint32_t>> get_leverage(TradeState& trade, std::string symbol,
                                                           std::optional<std::string> venue);

// Switches a Binance USD-M futures symbol to isolated or cross margin. A symbol already in that
// mode (the exchange's -4046) is a success.
boost::asio::awaitable<Status> set_margin_type(TradeState& trade, std::string symbol,
                                               bool isolated);

}  // namespace ht
