/*
 * Installs a process-wide Qt message handler that gives each message a log level by its type and
 * writes it under its category.
 */
#include "shell/qt_log.h"

#include <QString>
#include <QtGlobal>

#include "base/log.h"

namespace ht::shell {
namespace {

void forward(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  log::Level level = log::Level::debug;
  switch (type) {
    case QtFatalMsg:
    case QtCriticalMsg:
      level = log::Level::error;
      break;
    case QtWarningMsg:
      level = log::Level::warn;
      break;
    case QtInfoMsg:
      level = log::Level::info;
      break;
    case QtDebugMsg:
      level = log::Level::debug;
      break;
  }
  // Tested before the conversion below, so a message the log would drop costs no string copy.
  if (!log::enabled(level)) return;
  const char* target = context.category != nullptr ? context.category : "qt";
  log::write(level, target, message.toStdString());
}

}  // namespace

void route_qt_messages() { qInstallMessageHandler(forward); }

}  // namespace ht::shell
