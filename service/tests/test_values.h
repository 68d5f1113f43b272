#pragma once

// Values and small helpers many of the service's tests share. The test files of one program are
// compiled together (CMakeLists.txt), where two copies of one helper would clash, so a helper more
// than one file needs lives here once.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "testbed/testbed.h"

namespace ht::service {

// The sign-in callback the tests' clients give, as it stands in a query.
inline constexpr const char* kCallbackEscaped = "http%3A%2F%2F127.0.0.1%3A5999%2Fcallback";
// The wall clock's start in the tests that set it (14 November 2023).
inline constexpr std::int64_t kNow = 1'700'000'000'000;
// A key pair the stand-in venue knows once a test opens its account.
inline constexpr const char* kKey = "AKEYaaaaaaaaaaaaaaaaaaaaaaaaaaaaZZ01";
inline constexpr const char* kSecret = "SECRETssssssssssssssssssssssssssssssss1";

// Stand-ins with one synthetic market, BTCUSDT.
inline testbed::TestbedOptions synthetic_btc() {
  testbed::TestbedOptions o;
  o.synthetic = {"BTCUSDT"};
  return o;
}

// Binance's frame of one BTCUSDT trade at `price`.
inline std::string btc_trade(const std::string& price) {
  return R"({"e":"trade","E":1,"T":1,"s":"BTCUSDT","t":1,"p":")" + price +
         R"(","q":"1","X":"MARKET","m":false})";
}

// A file's permission bits; 0 when it cannot be read.
inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

}  // namespace ht::service
