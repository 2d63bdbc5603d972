// The player's three registered messages, "PLAYMSG", "PLAYCDIMSG" and "PLAYINIMSG", as Qt event
// types registered by name once per program, and their delivery to every top-level window.
// "PLAYMSG" is sent (handled before the sender goes on); the other two are posted.
#pragma once

#include <QEvent>
#include <QString>

#include <string>

namespace brivanel {

namespace messages {

// Registers the three names; false when the event type space is exhausted.
bool Register();

QEvent::Type PlayMessage();  // "PLAYMSG"
QEvent::Type PlayCdi();      // "PLAYCDIMSG"
QEvent::Type PlayIni();      // "PLAYINIMSG"

// "PLAYMSG" carries its text.
class PlayTextEvent : public QEvent {
 public:
  explicit PlayTextEvent(std::string text) : QEvent(PlayMessage()), text_(std::move(text)) {}
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Sends "PLAYMSG" with text to every top-level window.
void SendPlayMessage(const std::string& text);
// Posts an argument-less message to every top-level window.
void PostToTopLevels(QEvent::Type type);

}  // namespace messages

}  // namespace brivanel
