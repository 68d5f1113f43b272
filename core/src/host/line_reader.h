#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace ht {

// The longest request line the headless host reads. Anything longer is no request a page sends
// (the largest, an order with its take-profit legs, is a few kilobytes), and holding it whole
// would let one writer make the host take any amount of memory.
inline constexpr std::size_t kMaxRequestLine = 4 * 1024 * 1024;

// Reads lines from a file descriptor, each without its line feed and at most `max_line` bytes.
// A longer line is skipped to its end without being kept, so memory stays bounded by the limit,
// and the lines after it are read as usual. Returns as soon as a whole line has arrived: the
// host answers each request while its writer waits.
class LineReader {
 public:
  enum class Got {
    line,      // `line` holds the next line
    too_long,  // a line longer than the limit was skipped
    end,       // the input has ended (or cannot be read)
  };

  LineReader(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {}

  // A last line without a line feed counts as a line.
  Got next(std::string& line);

 private:
  int fd_;
  std::size_t max_line_;
  std::array<char, 64 * 1024> chunk_{};
  std::size_t start_ = 0;  // unread bytes of chunk_ are [start_, end_)
  std::size_t end_ = 0;
};

}  // namespace ht
