#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "net/loopback_server.h"

struct sqlite3;

namespace ht {
class Clock;
}

namespace ht::service {

// The ladder's calibration presets, one per account and symbol (table `ladder_calibrations`):
// GET "/ladder-calibration/<symbol>" answers {calibration: the stored preset or null}, POST
// stores {params: {multiplier, wallUsd, elevatedUsd, qtyScaleUsd, flyThresholdUsd, whaleUsd},
// confidence, priceAtWarm, tickAtWarm} as the symbol's preset, stamped with the time it came.
// A preset is the account's own: one trader's ladder never moves another's thresholds.
class LadderCalibrations {
 public:
  static Result<std::unique_ptr<LadderCalibrations>> open(const std::filesystem::path& file,
                                                          Clock& clock);
  ~LadderCalibrations();
  LadderCalibrations(const LadderCalibrations&) = delete;
  LadderCalibrations& operator=(const LadderCalibrations&) = delete;

  // Whether a path (after any "/api" prefix) belongs to these routes.
  static bool owns(std::string_view path);
  net::ServerResponse handle(const net::ServerRequest& req, std::string_view path,
                             std::int64_t account);

 private:
  LadderCalibrations(sqlite3* db, Clock& clock) : db_(db), clock_(clock) {}
  sqlite3* db_;
  Clock& clock_;
};

}  // namespace ht::service
