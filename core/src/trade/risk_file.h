#pragma once

// risk_state.json: the risk record that survives restarts. Read once at start-up; written under
// the risk lock after each change by its writers (the risk commands, the account stream's
// realized PnL, the flat-symbol tilt task, the realized-loss reconciler).

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "trade/risk_gate.h"

namespace ht {

class AppHandle;

// The data directory joined with "risk_state.json"; the working directory when there is none.
std::filesystem::path risk_state_path(const AppHandle& app);

// The file's text: two-space indent, keys in their fixed order, floats in their shortest form
// with ".0" on whole numbers, null for an absent or non-finite value, no trailing newline. The
// in-memory order-rate window and per-symbol PnL are not written.
std::string risk_state_text(const RiskState& state);

// The strict reading of the text: a missing required key, a key given twice, a value of the wrong
// type (null for a number, a fraction or a negative number for an integer), an integer out of
// range or anything but white space after the document is malformed. Unknown keys are ignored.
Result<RiskState> parse_risk_state(std::string_view text);

// Never fails: a missing file gives the defaults; a file that cannot be read or is malformed
// gives the defaults with the endless daily lock, so that nothing trades until unlock_risk.
RiskState load_risk_state(const std::filesystem::path& path);

// Creates the folder when missing, then replaces the file through risk_state.json.tmp. The
// caller holds the risk lock, which keeps saves in the order of the changes.
Status save_risk_state(const RiskState& state, const std::filesystem::path& path);

}  // namespace ht
