/*
 * Maps each message name to a Qt event type that is registered on first use and then cached, and
 * delivers events to every top-level window: text ones are sent synchronously, argument-less ones
 * are posted.
 */
#include "player/gui/RegisteredMessages.h"

#include <QApplication>
#include <QWidget>

#include <map>

namespace brivanel {

namespace messages {
namespace {

std::map<QString, QEvent::Type>& Registered() {
  static std::map<QString, QEvent::Type> types;
  return types;
}

QEvent::Type ByName(const QString& name) {
  auto& types = Registered();
  auto found = types.find(name);
  if (found != types.end()) return found->second;
  const int type = QEvent::registerEventType();
  // A negative result means no type was left. None is cached, so that name stays None for the rest
  // of the program.
  const QEvent::Type registered = type < 0 ? QEvent::None : static_cast<QEvent::Type>(type);
  types.emplace(name, registered);
  return registered;
}

}  // namespace

bool Register() { return PlayMessage() != QEvent::None && PlayCdi() != QEvent::None && PlayIni() != QEvent::None; }

QEvent::Type PlayMessage() { return ByName(QStringLiteral("PLAYMSG")); }
QEvent::Type PlayCdi() { return ByName(QStringLiteral("PLAYCDIMSG")); }
QEvent::Type PlayIni() { return ByName(QStringLiteral("PLAYINIMSG")); }

void SendPlayMessage(const std::string& text) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // A fresh event is made for each window, since sendEvent leaves ownership of the event with
    // the caller.
    PlayTextEvent event(text);
    QCoreApplication::sendEvent(window, &event);
  }
}

void PostToTopLevels(QEvent::Type type) {
  for (QWidget* window : QApplication::topLevelWidgets()) QCoreApplication::postEvent(window, new QEvent(type));
}

}  // namespace messages

}  // namespace brivanel
