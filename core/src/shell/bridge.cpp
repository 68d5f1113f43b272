/*
 * Passes a page's calls to the shell with their window, and counts listeners by event name.
 */
#include "shell/bridge.h"

#include "shell/shell.h"

namespace ht::shell {

Bridge::Bridge(Shell& shell, ShellWindow& window)
    : QObject(nullptr), shell_(shell), window_(window) {}

void Bridge::invoke(double id, const QString& command, const QString& args) {
  shell_.call(window_, id, command.toStdString(), args.toStdString());
}

void Bridge::remove_listener(const std::string& name) {
  // Two listens need two removals; a removal without a listen is ignored.
  auto it = listening_.find(name);
  if (it == listening_.end()) return;
  if (--it->second == 0) listening_.erase(it);
}

}  // namespace ht::shell
