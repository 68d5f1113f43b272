#include "testbed/recorded.h"

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <fstream>

#include "testbed/params.h"

namespace ht::testbed {
namespace {

// "1626992741.06217" seconds as microseconds.
std::optional<std::int64_t> micros(std::string_view text) {
  const auto point = text.find('.');
  std::int64_t seconds = 0;
  const auto whole = text.substr(0, point);
  if (std::from_chars(whole.data(), whole.data() + whole.size(), seconds).ec != std::errc{}) {
    return std::nullopt;
  }
  std::int64_t frac = 0;
  if (point != std::string_view::npos) {
    auto digits = text.substr(point + 1, 6);
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      frac = frac * 10 + (c - '0');
    }
    for (auto i = digits.size(); i < 6; ++i) frac *= 10;
  }
  return seconds * 1'000'000 + frac;
}

}  // namespace

std::string frame_data(const std::string& frame) {
  const auto at = frame.find("\"data\":");
  if (at == std::string::npos || frame.empty() || frame.back() != '}') return frame;
  return frame.substr(at + 7, frame.size() - at - 8);
}

Result<std::vector<RecordedSnapshot>> read_snapshots(const std::string& path) {
  std::ifstream in(path);
  if (!in) return fail(fmt::format("cannot read {}", path));
  std::vector<RecordedSnapshot> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto arrow = line.find(" -> ");
    const auto colon = line.find(": ", arrow == std::string::npos ? 0 : arrow);
    if (arrow == std::string::npos || colon == std::string::npos) {
      return fail(fmt::format("{}: a line is not \"<url> -> <time>: <body>\"", path));
    }
    RecordedSnapshot snap;
    snap.url = line.substr(0, arrow);
    const auto time = micros(std::string_view(line).substr(arrow + 4, colon - arrow - 4));
    if (!time) return fail(fmt::format("{}: a receive time does not read", path));
    snap.received_us = *time;
    snap.body = line.substr(colon + 2);
    const auto q = snap.url.find('?');
    if (q != std::string::npos) {
      if (auto params = parse_params(std::string_view(snap.url).substr(q + 1), "")) {
        if (const auto* symbol = params->get("symbol")) snap.symbol = *symbol;
      }
    }
    out.push_back(std::move(snap));
  }
  return out;
}

Result<Recording> read_recording(const std::string& path) {
  std::ifstream in(path);
  if (!in) return fail(fmt::format("cannot read {}", path));
  Recording out;
  std::string line;
  if (!std::getline(in, line)) return fail(fmt::format("{} is empty", path));
  const auto both = line.find(" <-> ");
  if (both == std::string::npos) return fail(fmt::format("{}: no \"<url> <-> <time>\" line", path));
  out.url = line.substr(0, both);
  while (std::getline(in, line)) {
    if (line.empty() || line.find(" <- ") != std::string::npos) continue;  // sent by the client
    const auto colon = line.find(": ");
    if (colon == std::string::npos) return fail(fmt::format("{}: a frame line has no time", path));
    const auto time = micros(std::string_view(line).substr(0, colon));
    if (!time) return fail(fmt::format("{}: a receive time does not read", path));
    RecordedFrame frame;
    frame.received_us = *time;
    frame.text = line.substr(colon + 2);
    boost::system::error_code ec;
    const auto doc = boost::json::parse(frame.text, ec);
    if (!ec && doc.is_object()) {
      if (const auto* stream = doc.as_object().if_contains("stream");
          stream && stream->is_string()) {
        frame.stream = std::string(stream->as_string());
      }
    }
    out.frames.push_back(std::move(frame));
  }
  return out;
}

}  // namespace ht::testbed
