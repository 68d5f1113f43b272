#pragma once

#include <string>

namespace ht {

// The credentials a venue client signs with. Secrets stay in memory only: nothing prints this
// record, and no error text or log line carries its key or secret.
struct VenueCredentials {
  std::string api_key;
  std::string api_secret;
  std::string passphrase;  // OKX and Bitget only
  // Scheme and host with no trailing slash, taken from the endpoint table when the keys were
  // stored: it alone decides between a live and a test-network host.
  std::string rest_base;
  bool demo = false;
};

}  // namespace ht
