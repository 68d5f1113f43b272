#include "trade/trade_state.h"

namespace ht {

std::shared_ptr<TradeState> load_trade_state(const std::filesystem::path& risk_path) {
  auto state = std::make_shared<TradeState>();
  state->risk_path = risk_path;
  state->pending_path = std::filesystem::path(risk_path).replace_filename("pending_brackets.json");
  return state;
}

}  // namespace ht
