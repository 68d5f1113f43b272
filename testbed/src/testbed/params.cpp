#include "testbed/params.h"

namespace ht::testbed {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool add_all(Params& params, std::string_view text) {
  while (!text.empty()) {
    const auto amp = text.find('&');
    const auto segment = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (segment.empty()) continue;
    const auto eq = segment.find('=');
    auto name = percent_decode(segment.substr(0, eq));
    auto value =
        percent_decode(eq == std::string_view::npos ? std::string_view{} : segment.substr(eq + 1));
    if (!name || !value) return false;
    if (!params.duplicate && params.has(*name)) params.duplicate = *name;
    params.items.emplace_back(std::move(*name), std::move(*value));
  }
  return true;
}

}  // namespace

const std::string* Params::get(std::string_view name) const {
  for (const auto& [key, value] : items) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<Params> parse_params(std::string_view query, std::string_view form_body) {
  Params params;
  if (!add_all(params, query) || !add_all(params, form_body)) return std::nullopt;
  return params;
}

}  // namespace ht::testbed
