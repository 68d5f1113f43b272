#pragma once

#include <optional>
#include <string>
#include <string_view>

// Binance's check of a SIGNED request (spot and USD-M futures "Request Security"): the
// signature is HMAC-SHA256 under the secret key over totalParams, "the query string
// concatenated with the request body", exactly as received; the hexadecimal signature itself
// is compared without letter case.
namespace ht::testbed::binance {

struct SignedText {
  std::string total_params;              // query + body with the signature parameter taken out
  std::optional<std::string> signature;  // as sent
};

SignedText signed_text(std::string_view raw_query, std::string_view raw_body);

bool signature_valid(std::string_view secret, const SignedText& text);

// The signature a client must send for `total_params` (tests build requests with it).
std::string sign(std::string_view secret, std::string_view total_params);

}  // namespace ht::testbed::binance
