#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

// The recorded real frames of ../shared/data/recorded/ (format in its SOURCE.md): REST lines
// "<url> -> <time>: <json body>", websocket files starting "<wss url> <-> <time>" followed by
// "<time>: <json frame>" for frames received and "<url> <- <time>: <json>" for frames sent.
namespace ht::testbed {

struct RecordedSnapshot {
  std::string url;
  std::string symbol;  // the URL's symbol parameter
  std::int64_t received_us = 0;
  std::string body;
};

struct RecordedFrame {
  std::int64_t received_us = 0;
  std::string stream;  // the combined stream's "stream" member
  std::string text;    // the frame exactly as received
};

struct Recording {
  std::string url;
  std::vector<RecordedFrame> frames;  // received frames, in recorded order
};

Result<std::vector<RecordedSnapshot>> read_snapshots(const std::string& path);
Result<Recording> read_recording(const std::string& path);

// The "data" member of a combined-stream frame, as its raw text.
std::string frame_data(const std::string& frame);

}  // namespace ht::testbed
