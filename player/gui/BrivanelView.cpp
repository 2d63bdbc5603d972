/*
 * Draws a scrollable character terminal fed by a serial port, and sends keys back out on the port.
 * While mouse emulation is on, it also sends mouse events to the document. Bytes from the port or
 * from PrintLine go through WriteCharacters into the TerminalScreen, and Put's answer decides
 * whether one cell or the whole viewport is repainted. paintEvent then draws each visible row from
 * that screen in one fixed-width font. CreateFont sets charWidth_ and charHeight_; CellRect,
 * CaretRect, the scroll ranges and sizeHint are all measured in them, so InitTerminal runs
 * CreateFont before UpdateScrollRanges and PlaceCaret. ConnectTerminal opens the port and starts
 * the blinking caret, and Disconnect undoes both.
 */
#include "player/gui/BrivanelView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

#include "player/core/Document.h"

namespace brivanel {

namespace {

// Bytes taken per read into a stack buffer. ReadPort keeps reading until a read returns nothing,
// so this bounds only the buffer, not how much one readyRead drains.
constexpr int kReadChunk = 80;
// The error text in ConnectTerminal spells out this same rate, so the two must change together.
constexpr qint32 kBaudRate = 9600;

// The bytes the arrow keys send.
constexpr char kLeftKey = 18;
constexpr char kUpKey = 17;
constexpr char kRightKey = 19;
constexpr char kDownKey = 20;

// Shows the wait cursor for the life of a scope, so every early return from ConnectTerminal still
// restores the cursor. Copying is deleted so each object pushes and pops the override exactly
// once.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

// The blink timer only toggles caretOn_ and repaints the caret's rectangle; ConnectTerminal starts
// it, not this constructor. Its interval is half the platform flash time but at least 100 ms: a
// flash time of 1000 ms gives a toggle every 500 ms.
CBrivanelView::CBrivanelView(CBrivanelDoc& document, std::function<std::string(int)> portDevice, QWidget* parent)
    : QAbstractScrollArea(parent), document_(document), portDevice_(std::move(portDevice)) {
  // A click or Tab must give the view keyboard focus, since every typed character reaches the line
  // through keyPressEvent.
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setAutoFillBackground(true);
  viewport()->setBackgroundRole(QPalette::Base);
  // With input methods off, keys arrive as plain key events whose text Send passes on byte for
  // byte.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  caretBlink_.setInterval(std::max(QApplication::cursorFlashTime() / 2, 100));
  connect(&caretBlink_, &QTimer::timeout, this, [this] {
    caretOn_ = !caretOn_;
    viewport()->update(caretRect_);
  });
  // InitTerminal reads the document's font sizes, which works because document_ is bound in the
  // initializer list before the body runs.
  InitTerminal();
}

// Closes the port before the view's slots go away. Disconnect returns at once when nothing is
// open.
CBrivanelView::~CBrivanelView() { Disconnect(); }

// The font comes first because the scroll ranges and the caret rectangle are measured in its cell
// size. updateGeometry lets the layout pick up the new sizeHint.
void CBrivanelView::InitTerminal() {
  screen_.Clear();
  CreateFont();
  UpdateScrollRanges();
  PlaceCaret();
  updateGeometry();
  viewport()->update();
}

// A fixed-pitch font of the document's height; letter spacing makes every character exactly the
// document's width, so that columns line up at any screen scale.
void CBrivanelView::CreateFont() {
  font_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font_.setStyleHint(QFont::TypeWriter);
  font_.setFixedPitch(true);
  // Kept at one pixel or more, so a zero or negative FontHeight still gives a usable font.
  font_.setPixelSize(std::max<int>(document_.FontHeight(), 1));
  const QFontMetricsF natural(font_);
  const qreal advance = natural.horizontalAdvance(QLatin1Char('M'));
  // A document width of zero or less falls back to the font's own advance of 'M', rounded and at
  // least one pixel.
  charWidth_ = document_.FontWidth() > 0 ? document_.FontWidth() : std::max(1, qRound(advance));
  // Absolute spacing is added after every glyph, so each glyph advances exactly charWidth_. For
  // example, a width of 8 with a natural advance of 7.2 adds 0.8, and a natural advance of 9
  // removes 1.
  font_.setLetterSpacing(QFont::AbsoluteSpacing, charWidth_ - advance);
  const QFontMetrics metrics(font_);
  // Line spacing includes the font's leading. It is at least one pixel, so rows and the scroll
  // area never collapse to zero height.
  charHeight_ = std::max(1, metrics.lineSpacing());
  // paintEvent puts the text baseline this far below each row's top.
  fontAscent_ = metrics.ascent();
}

// With the default 8 x 12 cells, the 80 x 75 screen is a 640 x 900 area.
QSize CBrivanelView::ScrollSize() const {
  return QSize(TerminalScreen::kColumns * charWidth_, TerminalScreen::kRows * charHeight_);
}

// The scroll area is the whole screen at the current font, so that every column and row can be
// reached whatever the font size.
void CBrivanelView::UpdateScrollRanges() {
  const QSize client = viewport()->size();
  const QSize area = ScrollSize();
  // The maximum is how far the area overflows the viewport, and 0 when it fits. For example, 900
  // pixels of rows in a 600-pixel viewport gives a range of 0 to 300.
  horizontalScrollBar()->setRange(0, std::max(0, area.width() - client.width()));
  horizontalScrollBar()->setPageStep(client.width());
  // One click on a scroll bar arrow moves by one character cell.
  horizontalScrollBar()->setSingleStep(charWidth_);
  verticalScrollBar()->setRange(0, std::max(0, area.height() - client.height()));
  verticalScrollBar()->setPageStep(client.height());
  verticalScrollBar()->setSingleStep(charHeight_);
}

// The scroll maximum depends on the viewport size, and so does the caret's clamped position, so
// both are recomputed.
void CBrivanelView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRanges();
  PlaceCaret();
}

// The offsets are ignored because every drawing position subtracts the current scroll values. The
// whole viewport is repainted and the caret is moved to its new place.
void CBrivanelView::scrollContentsBy(int, int) {
  PlaceCaret();
  viewport()->update();
}

// Width is all columns; height is only 30 rows. One scroll bar thickness and the frame on both
// sides are added each way. For example, 8 x 12 cells, a 16-pixel scroll bar and a 1-pixel frame
// give 658 x 378.
QSize CBrivanelView::sizeHint() const {
  constexpr int kRowsShown = 30;
  const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  return QSize(TerminalScreen::kColumns * charWidth_ + scrollBar + 2 * frameWidth(),
               kRowsShown * charHeight_ + scrollBar + 2 * frameWidth());
}

// Content position minus the scroll offsets, giving viewport coordinates. WriteCharacters uses it
// to repaint just one changed cell.
QRect CBrivanelView::CellRect(int row, int column) const {
  return QRect(column * charWidth_ - horizontalScrollBar()->value(), row * charHeight_ - verticalScrollBar()->value(),
               charWidth_, charHeight_);
}

// The caret sits in the cursor's column on row VisibleRows, the last row drawn. Its y is clamped
// to the bottom cell of the viewport and to zero, so it stays visible when scrolled past. For
// example, row 40 at 12 pixels, scroll 0, viewport 300 high gives min(480, 288) = 288.
QRect CBrivanelView::CaretRect() const {
  const int clientHeight = viewport()->height();
  const int y =
      std::min(screen_.VisibleRows() * charHeight_ - verticalScrollBar()->value(), clientHeight - charHeight_);
  return QRect(screen_.Column() * charWidth_ - horizontalScrollBar()->value(), std::max(0, y), charWidth_, charHeight_);
}

// Rows 0 through VisibleRows inclusive are drawn; rows outside the viewport are skipped. Each row
// is cleared and drawn as one string of all columns, so CreateFont's letter spacing keeps columns
// aligned. The caret is drawn last.
void CBrivanelView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setFont(font_);
  const QColor text = palette().color(QPalette::Text);
  const QColor background = palette().color(QPalette::Base);
  const int lineWidth = TerminalScreen::kColumns * charWidth_;
  for (int row = 0; row <= screen_.VisibleRows(); ++row) {
    const QRect line(-horizontalScrollBar()->value(), row * charHeight_ - verticalScrollBar()->value(), lineWidth,
                     charHeight_);
    if (!line.intersects(viewport()->rect())) continue;
    painter.fillRect(line, background);
    painter.setPen(text);
    // Clipping keeps glyphs that overhang the row from drawing into the rows beside it.
    painter.setClipRect(line);
    const std::string_view cells = screen_.Line(row);
    // Exactly kColumns bytes are taken from the row, each mapped one to one to a character.
    painter.drawText(QPoint(line.left(), line.top() + fontAscent_),
                     QString::fromLatin1(cells.data(), TerminalScreen::kColumns));
    painter.setClipping(false);
  }
  // The caret needs a connection (caretShown_), the on phase of the blink, and focus. The focus
  // handlers repaint its rectangle so it appears and vanishes with focus. Difference mode with
  // white inverts the cell under it.
  if (caretShown_ && caretOn_ && hasFocus()) {
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    painter.fillRect(caretRect_, Qt::white);
  }
}

// The old rectangle is repainted before the caret moves, so no inverted cell is left behind. The
// blink restarts in its on phase, so the caret shows right after each move. Nothing happens while
// disconnected.
void CBrivanelView::PlaceCaret() {
  if (!caretShown_) return;
  viewport()->update(caretRect_);
  caretRect_ = CaretRect();
  caretOn_ = true;
  viewport()->update(caretRect_);
}

void CBrivanelView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update(caretRect_);
}

void CBrivanelView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update(caretRect_);
}

// Scrolls vertically so the cursor row is the bottom row of the viewport, or to the top when
// everything up to it fits. For example, row 40 at 12 pixels in a 300-pixel viewport gives
// 41*12-300 = 192. The horizontal scroll is left alone.
void CBrivanelView::ScrollToCursor() {
  const int bottom = (screen_.VisibleRows() + 1) * charHeight_ - viewport()->height();
  verticalScrollBar()->setValue(std::max(0, bottom));
}

// Each byte goes through the screen one at a time, and Put's answer picks the repaint: only the
// cell it reports, the whole viewport, or a beep instead. Scrolling and caret placement happen
// once per call, not once per byte.
void CBrivanelView::WriteCharacters(std::string_view bytes) {
  for (char c : bytes) {
    switch (screen_.Put(c)) {
      case TerminalScreen::Repaint::none: break;
      case TerminalScreen::Repaint::cell: viewport()->update(CellRect(screen_.CellRow(), screen_.CellColumn())); break;
      case TerminalScreen::Repaint::all: viewport()->update(); break;
      case TerminalScreen::Repaint::beep: QApplication::beep(); break;
    }
  }
  ScrollToCursor();
  PlaceCaret();
}

void CBrivanelView::PrintLine(std::string_view text) {
  // An empty text still produces the carriage return and line feed.
  WriteCharacters(text.empty() ? text : text.substr(0, text.size() - 1));
  WriteCharacters("\r\n");
}

// The injected function maps the document's port number to a device name. An empty name means no
// device, and ConnectTerminal reports it as a failure to open.
QString CBrivanelView::PortDevice() const { return QString::fromStdString(portDevice_(document_.TerminalPort())); }

// Modal: returns only after the user closes the box.
void CBrivanelView::ShowError(const QString& text, const QString& detail) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, window());
  box.setInformativeText(detail);
  box.exec();
}

// The port is built in a local pointer and moved into port_ only after it opened and took every
// setting. On any failure Connected() stays false and the local object is destroyed on return. The
// settings chain stops at the first refused setting.
bool CBrivanelView::ConnectTerminal() {
  WaitCursor wait;
  const QString device = PortDevice();
  const QString portName = QStringLiteral("COM%1").arg(document_.TerminalPort());
  auto port = std::make_unique<QSerialPort>();
  port->setPortName(device);
  // With an empty device name, open is never attempted, because of the short-circuit. The message
  // then names the device as "(none)".
  if (device.isEmpty() || !port->open(QIODevice::ReadWrite)) {
    ShowError(QStringLiteral("Can't open COM port! Check your terminal settings."),
              QStringLiteral("%1 is the device %2: %3")
                  .arg(portName, device.isEmpty() ? QStringLiteral("(none)") : device, port->errorString()));
    return false;
  }
  const bool configured = port->setBaudRate(kBaudRate) && port->setDataBits(QSerialPort::Data8) &&
                          port->setParity(QSerialPort::NoParity) && port->setStopBits(QSerialPort::OneStop) &&
                          port->setFlowControl(QSerialPort::SoftwareControl);
  if (!configured) {
    ShowError(QStringLiteral("Can't set up connection"),
              QStringLiteral("%1 (%2) refused 9600 baud, 8 data bits, no parity, one stop bit, XON/XOFF: %3")
                  .arg(portName, device, port->errorString()));
    // Closed before returning; the object itself is freed when the local pointer goes out of
    // scope.
    port->close();
    return false;
  }
  // Arriving data is read from the event loop; PollSerial reads the same way for callers that do
  // not return to it.
  connect(port.get(), &QSerialPort::readyRead, this, &CBrivanelView::ReadPort);
  // Only a resource error ends the connection here; every other error is ignored. The reason is
  // read before Disconnect, because port_ is null after it.
  connect(port.get(), &QSerialPort::errorOccurred, this, [this, portName, device](QSerialPort::SerialPortError error) {
    if (error != QSerialPort::ResourceError || !port_) return;
    const QString reason = port_->errorString();
    Disconnect();
    emit LineLost(QStringLiteral("%1 (%2): %3").arg(portName, device, reason));
  });
  port_ = std::move(port);
  caretShown_ = true;
  caretBlink_.start();
  PlaceCaret();
  // Lets listeners refresh anything that depends on Connected().
  emit ConnectionChanged();
  return true;
}

// Returns at once when not connected, so repeated calls emit ConnectionChanged only once per
// connection.
void CBrivanelView::Disconnect() {
  if (!port_) return;
  // The port object goes later: this may run inside one of its own signals.
  QSerialPort* port = port_.release();
  // Cuts this port's signals to the view before closing, so no more reads or line-lost reports
  // arrive for a port that is going away.
  port->disconnect(this);
  port->close();
  port->deleteLater();
  caretShown_ = false;
  caretBlink_.stop();
  viewport()->update(caretRect_);
  emit ConnectionChanged();
}

// Drains what is buffered in chunks of kReadChunk bytes. A read returning 0 (nothing left) or -1
// (error) ends the loop. port_ is tested on every pass, so the loop stops once the port is
// released.
void CBrivanelView::ReadPort() {
  while (port_) {
    port_->clearError();
    char bytes[kReadChunk];
    const qint64 count = port_->read(bytes, kReadChunk);
    if (count <= 0) return;
    WriteCharacters(std::string_view(bytes, static_cast<std::size_t>(count)));
  }
}

// Queries bytesAvailable first, so a poll with nothing waiting does no read.
void CBrivanelView::PollSerial() {
  if (port_ && port_->bytesAvailable() > 0) ReadPort();
}

// Bytes are dropped without notice while disconnected.
void CBrivanelView::Send(std::string_view bytes) {
  if (port_) port_->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// One write call per byte, in order.
void CBrivanelView::Type(std::string_view bytes) {
  for (char c : bytes) Send(std::string_view(&c, 1));
}

// Arrow keys become their single bytes and are sent once per press; auto-repeats are dropped. Any
// other key with text is sent as Latin-1. Keys without text go to the scroll area, which handles
// its own navigation keys.
void CBrivanelView::keyPressEvent(QKeyEvent* event) {
  char arrow = 0;
  switch (event->key()) {
    case Qt::Key_Left: arrow = kLeftKey; break;
    case Qt::Key_Up: arrow = kUpKey; break;
    case Qt::Key_Right: arrow = kRightKey; break;
    case Qt::Key_Down: arrow = kDownKey; break;
    default: break;
  }
  if (arrow != 0) {
    if (!event->isAutoRepeat()) Send(std::string_view(&arrow, 1));
    return;
  }
  // Characters outside Latin-1 become '?' in the conversion.
  const QByteArray text = event->text().toLatin1();
  if (text.isEmpty()) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  Send(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

// --- Mouse emulation --------------------------------------------------------------------------------

// The viewport takes the grab: the scroll area hands the viewport's mouse events to the handlers
// below, while events grabbed by the scroll area itself would never reach them.
void CBrivanelView::CaptureMouse(bool capture) {
  // Mouse tracking lets moves without a pressed button reach mouseMoveEvent, which sends them as
  // pointer moves.
  viewport()->setMouseTracking(capture);
  if (capture) {
    viewport()->grabMouse();
  } else {
    viewport()->releaseMouse();
  }
}

// The emulation flag lives in the document, so the main window and this view read the same state.
bool CBrivanelView::Emulating() const { return document_.MouseEmulation(); }

// Sends global screen coordinates, not viewport ones, cast to 16 bits. Accepting the event keeps
// it from propagating to the parent.
void CBrivanelView::Pointer(MouseMessage message, QMouseEvent* event) {
  const QPoint screen = event->globalPosition().toPoint();
  document_.SendPointer(message, static_cast<std::int16_t>(screen.x()), static_cast<std::int16_t>(screen.y()));
  event->accept();
}

// The right button would open the main window's menu of toolbars, which then takes the mouse.
void CBrivanelView::contextMenuEvent(QContextMenuEvent* event) {
  if (Emulating()) {
    event->accept();
    return;
  }
  QAbstractScrollArea::contextMenuEvent(event);
}

// Ctrl with the left button is the only way out of emulation here. It clears the document flag,
// releases the grab, tells listeners, and passes the click on as a normal press. Other left or
// right presses become pointer messages; any other button is consumed without a message.
void CBrivanelView::mousePressEvent(QMouseEvent* event) {
  if (!Emulating()) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
    document_.SetMouseEmulation(false);
    CaptureMouse(false);
    emit MouseEmulationEnded();
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  if (event->button() == Qt::LeftButton) Pointer(MouseMessage::leftDown, event);
  if (event->button() == Qt::RightButton) Pointer(MouseMessage::rightDown, event);
}

void CBrivanelView::mouseReleaseEvent(QMouseEvent* event) {
  if (!Emulating()) {
    QAbstractScrollArea::mouseReleaseEvent(event);
    return;
  }
  if (event->button() == Qt::LeftButton) Pointer(MouseMessage::leftUp, event);
  if (event->button() == Qt::RightButton) Pointer(MouseMessage::rightUp, event);
}

// A double-click arrives in place of the second press, so it is sent as its own message rather
// than as a second down.
void CBrivanelView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!Emulating()) {
    QAbstractScrollArea::mouseDoubleClickEvent(event);
    return;
  }
  if (event->button() == Qt::LeftButton) Pointer(MouseMessage::leftDoubleClick, event);
  if (event->button() == Qt::RightButton) Pointer(MouseMessage::rightDoubleClick, event);
}

// Every move becomes a move message, whatever buttons are held.
void CBrivanelView::mouseMoveEvent(QMouseEvent* event) {
  if (!Emulating()) {
    QAbstractScrollArea::mouseMoveEvent(event);
    return;
  }
  Pointer(MouseMessage::move, event);
}

}  // namespace brivanel
