#pragma once

namespace ht::shell {

// Routes Qt's own messages into the process log sink, so they follow its levels and line format.
void route_qt_messages();

}  // namespace ht::shell
