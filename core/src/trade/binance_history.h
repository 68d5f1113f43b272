#pragma once

// The account history of Binance USD-M futures as the exchange writes it: the fills of one symbol
// from a trade id on, and the realized profit-and-loss entries from a time on. One request of
// 1000 rows per call; the caller pages by asking again with a later id or time. Rows reach the
// pages unchanged, every field with the JSON type Binance gave it.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace ht {

struct TradeState;

// GET /fapi/v1/userTrades with symbol, limit 1000 and fromId; a reply that is not an array is
// "unexpected userTrades response shape".
boost::asio::awaitable<Result<boost::json::value>> binance_user_trades(TradeState& trade,
                                                                       std::string symbol,
                                                                       std::uint64_t from_id);

// GET /fapi/v1/income with the income type (REALIZED_PNL unless the caller names COMMISSION or
// FUNDING_FEE, the other two parts of a day's trading result; any other name is refused before a
// request is sent), startTime, the endTime when given, limit 1000 and, when given, the symbol last;
// a reply that is not an array is "unexpected income response shape". Binance documents what it
// returns for a start with an end (the rows between them) and for neither (the last seven days),
// not for a start alone: a caller walking back through the history sends the end, so the venue's
// undocumented default never decides which rows it gets.
boost::asio::awaitable<Result<boost::json::value>> binance_income(
    TradeState& trade, std::optional<std::string> symbol, std::uint64_t start_time,
    std::optional<std::uint64_t> end_time = std::nullopt,
    std::optional<std::string> income_type = std::nullopt);

}  // namespace ht
