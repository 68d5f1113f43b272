#pragma once

// A fresh folder per test for the trading files, and whole-file reads and writes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/runtime.h"
#include "trade/trade_state.h"

namespace ht::test_support {

class TempDir {
 public:
  TempDir()
      : path_(std::filesystem::temp_directory_path() /
              ("ht-trade-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A trade state loaded from `risk_path`, with an HTTP client on a runtime of its own that is
// never used for requests; both are released in the hosts' order.
struct TradeStateAt {
  explicit TradeStateAt(const std::filesystem::path& risk_path) : runtime(1) {
    state = load_trade_state(risk_path, std::move(*make_trade_http_client(runtime.context())));
  }
  ~TradeStateAt() {
    runtime.shutdown();
    state->http.release();
  }
  Runtime runtime;
  std::shared_ptr<TradeState> state;
};

}  // namespace ht::test_support
