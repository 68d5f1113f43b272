#pragma once

// The position mode of a Bitget account. Bitget keeps one per product type, one-way for a new
// account ("one_way_mode") or hedge ("hedge_mode"), and an order names its side differently in
// each (endpoints.h). The mode last read is kept for the process by the credentials' host, key
// and product type, so that an order needs no request of its own to learn it.

#include <optional>

#include "exchange/venue_credentials.h"

namespace boost::json {
class value;
}

namespace ht {

enum class BitgetPositionMode { one_way, hedge };

// The mode the "posMode" of a reply's "data" names: the account object's own, or the last
// position row naming one. Nothing when none names a known mode (a flat position lists no rows).
std::optional<BitgetPositionMode> bitget_reply_position_mode(const boost::json::value& reply);

// The mode last noted for these credentials; nothing before the first note.
std::optional<BitgetPositionMode> bitget_cached_position_mode(const VenueCredentials& credentials);
void bitget_note_position_mode(const VenueCredentials& credentials, BitgetPositionMode mode);

}  // namespace ht
