// CBrivanelView: the main window's client area, a glass terminal of 80 x 75 characters on a
// serial line wired to the board's console. Typed characters go out on the line; characters from
// the line and the player's ">>>" lines appear on the screen. With mouse emulation on it also turns
// the mouse into the board's pointing device.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QPointer>
#include <QSerialPort>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "player/core/MouseEmulation.h"
#include "player/core/TerminalScreen.h"

namespace brivanel {

class CBrivanelDoc;

class CBrivanelView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // portDevice gives the device a terminal port (1 to 4) is wired to.
  CBrivanelView(CBrivanelDoc& document, std::function<std::string(int port)> portDevice, QWidget* parent = nullptr);
  ~CBrivanelView() override;

  // Opens the document's terminal port at 9600 baud, 8 data bits, no parity, one stop bit and
  // XON/XOFF. A failure shows its error box and leaves the terminal disconnected.
  bool ConnectTerminal();
  void Disconnect();
  bool Connected() const { return port_ != nullptr; }
  // The terminal's font and port from the document again; the screen is cleared.
  void InitTerminal();

  // A ">>>" line: all of it but its last character, then carriage return and line feed.
  void PrintLine(std::string_view text);
  void WriteCharacters(std::string_view bytes);
  // Types bytes on the line as if they were typed (nothing goes out while disconnected).
  void Type(std::string_view bytes);
  // Takes what has arrived on the line.
  void PollSerial();

  // Mouse emulation: captures or releases the mouse.
  void CaptureMouse(bool capture);

  const TerminalScreen& Screen() const { return screen_; }
  int CharacterWidth() const { return charWidth_; }
  int CharacterHeight() const { return charHeight_; }
  QString PortDevice() const;
  // Room for the 80 columns and about 30 rows of the terminal.
  QSize sizeHint() const override;
  // The scroll area: the 80 columns and 75 rows at the current font.
  QSize ScrollSize() const;

 signals:
  void ConnectionChanged();
  // Ctrl with a left click ended mouse emulation.
  void MouseEmulationEnded();
  // The serial line failed (its other end went away); the terminal has disconnected. detail names
  // the port, its device and the reason.
  void LineLost(const QString& detail);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  // Tab is a character for the board, not a move to another control.
  bool focusNextPrevChild(bool) override { return false; }

 private:
  void CreateFont();
  void UpdateScrollRanges();
  void ReadPort();
  void Send(std::string_view bytes);
  void ScrollToCursor();
  void PlaceCaret();
  QRect CellRect(int row, int column) const;
  QRect CaretRect() const;
  void ShowError(const QString& text, const QString& detail);
  bool Emulating() const;
  void Pointer(MouseMessage message, QMouseEvent* event);

  CBrivanelDoc& document_;
  std::function<std::string(int)> portDevice_;
  TerminalScreen screen_;
  std::unique_ptr<QSerialPort> port_;
  QFont font_;
  int charWidth_ = 8;
  int charHeight_ = 12;
  int fontAscent_ = 10;
  bool caretShown_ = false;
  bool caretOn_ = false;
  QRect caretRect_;
  QTimer caretBlink_;
};

}  // namespace brivanel
