#include "host/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ht {

LineReader::Got LineReader::next(std::string& line) {
  line.clear();
  bool skipping = false;
  for (;;) {
    if (start_ == end_) {
      const ssize_t n = read(fd_, chunk_.data(), chunk_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (skipping) return Got::too_long;
        return line.empty() ? Got::end : Got::line;
      }
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const char* begin = chunk_.data() + start_;
    const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
    const std::size_t take =
        feed != nullptr ? static_cast<std::size_t>(feed - begin) : end_ - start_;
    if (!skipping && line.size() + take > max_line_) {
      skipping = true;
      line.clear();
      line.shrink_to_fit();
    }
    if (!skipping) line.append(begin, take);
    if (feed == nullptr) {
      start_ = end_;
      continue;
    }
    start_ += take + 1;
    return skipping ? Got::too_long : Got::line;
  }
}

}  // namespace ht
