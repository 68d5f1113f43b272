#pragma once

// The Binance USD-M stand-in on loopback for a halvern-core process: BTCUSDT listed with a book
// to snapshot, and a data folder of the test's own whose HT_ENDPOINTS file points the host there.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "testbed/testbed.h"

namespace ht::test_support {

class BinanceStandIn {
 public:
  // `name` starts the data folder's name; the process id makes it unique among tests run at once.
  explicit BinanceStandIn(const std::string& name)
      : dir_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()))) {
    using testbed::binance::Product;
    stand_in_.binance().add_symbol(Product::futures,
                                   {"BTCUSDT", "BTC", "USDT", 10'000'000, 100'000, 100'000});
    stand_in_.binance().set_depth(
        Product::futures, "BTCUSDT",
        R"({"lastUpdateId":1000,"bids":[["100.0","1"]],"asks":[["101.0","1"]]})");
  }

  ~BinanceStandIn() { std::filesystem::remove_all(dir_); }

  BinanceStandIn(const BinanceStandIn&) = delete;
  BinanceStandIn& operator=(const BinanceStandIn&) = delete;

  // Starts the stand-in and writes the endpoints file; false when the stand-in did not start.
  bool start() {
    if (!stand_in_.start().ok()) return false;
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "endpoints.json") << stand_in_.endpoints_json();
    return true;
  }

  // The host's environment entries that point it at the stand-in and the data folder, then
  // `extra`.
  std::vector<std::string> host_env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env{"HT_ENDPOINTS=" + (dir_ / "endpoints.json").string(),
                                 "XDG_DATA_HOME=" + dir_.string()};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  testbed::Testbed& venues() { return stand_in_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  Runtime runtime_{2};
  testbed::Testbed stand_in_{runtime_.context(), system_clock()};
  std::filesystem::path dir_;
};

}  // namespace ht::test_support
