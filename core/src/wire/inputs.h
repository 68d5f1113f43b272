#pragma once

#include <cstdint>

namespace ht {

// One take-profit leg as the pages send it with an order or a stop-loss move.
struct TpLegInput {
  double price = 0;
  double qty = 0;
};

// The risk gate's limits as `set_risk_config` receives them; the tilt members have defaults.
struct RiskConfigInput {
  double max_position_usd = 0;
  double daily_loss_limit_usd = 0;
  bool require_sl = false;
  std::uint32_t tilt_loss_streak = 3;
  std::uint32_t tilt_window_min = 10;
  std::uint32_t tilt_lock_min = 30;
};

}  // namespace ht
