#pragma once

// Reads the real exchange recordings in shared/data/recorded (format in its SOURCE.md):
//   REST:      <url> -> <receive unix time>: <json body>
//   websocket: a first line "<url> <-> <time>", then "<receive unix time>: <json frame>", and
//              outgoing messages as "<url> <- <time>: <json>" (skipped here).

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace ht::recorded {

struct RestReply {
  std::string url;
  double received = 0;
  std::string body;
};

struct WsFrame {
  double received = 0;
  std::string text;
};

inline std::string dir() {
  if (const char* env = std::getenv("HT_RECORDED_DIR"); env != nullptr && *env != '\0') {
    return env;
  }
#ifdef HT_RECORDED_DIR
  return HT_RECORDED_DIR;
#else
  return "../shared/data/recorded";
#endif
}

inline double seconds(std::string_view text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

inline std::vector<std::string> lines_of(const std::string& name) {
  std::ifstream in(dir() + "/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

inline std::vector<RestReply> rest_replies(const std::string& name) {
  std::vector<RestReply> replies;
  for (const std::string& line : lines_of(name)) {
    const auto arrow = line.find(" -> ");
    const auto colon = line.find(": ", arrow);
    if (arrow == std::string::npos || colon == std::string::npos) continue;
    replies.push_back(RestReply{
        line.substr(0, arrow), seconds(std::string_view(line).substr(arrow + 4, colon - arrow - 4)),
        line.substr(colon + 2)});
  }
  return replies;
}

inline std::vector<WsFrame> ws_frames(const std::string& name) {
  std::vector<WsFrame> frames;
  for (const std::string& line : lines_of(name)) {
    const auto colon = line.find(": ");
    if (colon == std::string::npos) continue;  // the opening line
    const std::string_view head(line.data(), colon);
    if (head.find(" <- ") != std::string_view::npos) continue;  // sent by the recorder
    frames.push_back(WsFrame{seconds(head), line.substr(colon + 2)});
  }
  return frames;
}

// The query value of `symbol` in a REST url.
inline std::string url_symbol(const std::string& url) {
  const auto at = url.find("symbol=");
  if (at == std::string::npos) return {};
  const auto end = url.find('&', at);
  return url.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

}  // namespace ht::recorded
