#include "testbed/binance/signature.h"

#include "net/digest.h"

namespace ht::testbed::binance {
namespace {

// Cuts the first "signature=" segment (and one "&" next to it) out of a form text, keeping
// every other byte as sent.
std::string without_signature(std::string_view text, std::optional<std::string>& found) {
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const auto segment = text.substr(start, end - start);
    if (!found && segment.starts_with("signature=")) {
      found = std::string(segment.substr(10));
      std::string out(text);
      if (start > 0) {
        out.erase(start - 1, end - start + 1);
      } else {
        out.erase(start, end < text.size() ? end - start + 1 : end - start);
      }
      return out;
    }
    start = end + 1;
  }
  return std::string(text);
}

}  // namespace

SignedText signed_text(std::string_view raw_query, std::string_view raw_body) {
  SignedText out;
  out.total_params = without_signature(raw_query, out.signature);
  out.total_params += without_signature(raw_body, out.signature);
  return out;
}

std::string sign(std::string_view secret, std::string_view total_params) {
  return net::hex_lower(net::hmac_sha256(secret, total_params));
}

bool signature_valid(std::string_view secret, const SignedText& text) {
  if (!text.signature) return false;
  std::string given = *text.signature;
  for (auto& c : given) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return net::equal_constant_time(given, sign(secret, text.total_params));
}

}  // namespace ht::testbed::binance
