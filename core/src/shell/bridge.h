#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <string>

namespace ht::shell {

class Shell;
class ShellWindow;

// The command bridge of one window, published on its channel as "ht". Pages call invoke() with
// an id of their own; the one answer comes back through answered() with that id. Events reach the
// page through event(), for the names its listeners registered. Signals are emitted on the GUI
// thread only.
class Bridge final : public QObject {
  Q_OBJECT

 public:
  Bridge(Shell& shell, ShellWindow& window);

  Q_INVOKABLE void invoke(double id, const QString& command, const QString& args);

  // Listener registrations of the page, by event name.
  void add_listener(const std::string& name) { ++listening_[name]; }
  void remove_listener(const std::string& name);
  bool listens_to(const std::string& name) const { return listening_.count(name) != 0; }
  // A new document starts with no listeners.
  void forget_listeners() { listening_.clear(); }

 Q_SIGNALS:
  void answered(double id, bool ok, const QString& json);
  void event(const QString& name, const QString& payload);

 private:
  Shell& shell_;
  ShellWindow& window_;
  std::map<std::string, int> listening_;
};

}  // namespace ht::shell
