#pragma once

#include <QString>

namespace ht::shell {

// The script text the shell puts into every page before the page's own scripts run: Qt's channel
// client followed by the bridge that defines window.__htIpc (the transport of ui/src/shared/ipc).
// Fixed text: nothing from data is ever built into it.
QString bootstrap_script();

}  // namespace ht::shell
