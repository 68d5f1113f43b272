/*
 * Turns a venue's HTTP reply into JSON or into an error text naming the venue and status, and
 * writes request bodies as text. The body decides the path in venue_reply_json: a blank one is
 * explained by its status, any other goes to the parser, and one that does not parse is quoted
 * through first_characters.
 */
#include "exchange/venue_reply.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/parse.hpp>

#include "exchange/venue_errors.h"
#include "wire/json_write.h"

namespace ht {
namespace {

constexpr std::size_t kExcerptCharacters = 120;

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  });
}

}  // namespace

Result<boost::json::value> venue_reply_json(std::string_view venue, std::string_view why_rejected,
                                            const net::HttpResponse& response) {
  const std::string status = http_status_text(response.status);
  if (blank(response.body)) {
    if (response.status == 401 || response.status == 403) {
      return fail(fmt::format("{} HTTP {}: key rejected ({})", venue, status, why_rejected));
    }
    if (response.status == 429) return fail(fmt::format("{} HTTP 429: too many requests", venue));
    return fail(fmt::format("{} HTTP {}: empty response", venue, status));
  }
  boost::system::error_code ec;
  boost::json::value reply = boost::json::parse(response.body, ec);
  if (ec) {
    return fail(fmt::format("{} HTTP {}: response is not JSON ({})", venue, status,
                            first_characters(response.body, kExcerptCharacters)));
  }
  // The status is not judged here: an error status with a JSON body succeeds, so the caller must
  // look at the reply itself.
  return reply;
}

std::string sorted_json_text(const boost::json::value& body) {
  json::Writer w;
  w.generic(body);
  return w.take();
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // With a count of 2, "éab" is cut before the b, which gives three bytes.
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte belongs to the character before
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

}  // namespace ht
