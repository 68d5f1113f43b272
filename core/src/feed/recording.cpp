/*
 * Builds the recording's file name from a setting and a symbol, and appends lines to such a file,
 * opening and closing it on each call so that no descriptor is held between messages.
 */
#include "feed/recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ht {

std::optional<std::filesystem::path> record_path_for(const char* env_value,
                                                     std::string_view symbol) {
  if (env_value == nullptr || *env_value == '\0' || symbol.empty()) return std::nullopt;
  std::string name(env_value);
  name += '.';
  for (char c : symbol) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '_') return std::nullopt;
    // Folding case gives BTCUSDT and btcusdt one file: with the value rec/feed, both yield
    // rec/feed.btcusdt.ndjson.
    name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  name += ".ndjson";
  return std::filesystem::path(name);
}

std::optional<std::filesystem::path> record_path_from_env(std::string_view symbol) {
  return record_path_for(std::getenv("HT_RECORD_FEED"), symbol);
}

void append_record(const std::filesystem::path& path, std::string_view text) {
  // Text and line feed are joined first, because with two writes another feed's line could land
  // between them.
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // O_APPEND keeps lines of several feeds writing to one file whole.
  [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace ht
