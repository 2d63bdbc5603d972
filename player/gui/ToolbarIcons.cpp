/*
 * Paints each toolbar command's icon as a coloured rounded square with a short white label. Each
 * icon is drawn at scales 1, 2 and 3, so Qt can pick the sharp one for the screen.
 */
#include "player/gui/ToolbarIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "player/core/Commands.h"

namespace brivanel {

namespace {

constexpr int kSize = 16;

struct Picture {
  const char* label;
  QColor colour;
};

Picture PictureOf(int id) {
  switch (id) {
    case command::fileOpen: return {"O", QColor(0xC0, 0x90, 0x20)};
    case command::mount: return {"M", QColor(0x30, 0x70, 0xC0)};
    case command::eject: return {"\u23CF", QColor(0x50, 0x50, 0x50)};
    case command::reset: return {"R", QColor(0xC0, 0x30, 0x30)};
    case command::modeCdi: return {"i", QColor(0x20, 0x80, 0x40)};
    case command::modeCdrtos: return {"OS", QColor(0x20, 0x80, 0x40)};
    case command::modePreview: return {"Pv", QColor(0x20, 0x80, 0x40)};
    case command::videoNtsc: return {"N", QColor(0x70, 0x40, 0xA0)};
    case command::videoPal: return {"P", QColor(0x70, 0x40, 0xA0)};
    case command::connect: return {"\u21C4", QColor(0x20, 0x60, 0x90)};
    case command::disconnect: return {"\u2715", QColor(0x20, 0x60, 0x90)};
    case command::startQuorvant: return {"Q", QColor(0xA0, 0x50, 0x20)};
    case command::about: return {"?", QColor(0x30, 0x30, 0x90)};
    // Commands not listed here get a gray square with no label.
    default: return {"", Qt::gray};
  }
}

QPixmap Draw(const Picture& picture, qreal scale) {
  QPixmap pixmap(QSize(kSize, kSize) * scale);
  // The pixmap has 16 × scale device pixels but a device pixel ratio of scale, so it paints as 16
  // logical pixels; scale 2 gives 32 × 32.
  pixmap.setDevicePixelRatio(scale);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath frame;
  // Inset by half a pixel so that the antialiased edge stays inside the square.
  frame.addRoundedRect(QRectF(0.5, 0.5, kSize - 1, kSize - 1), 3, 3);
  painter.fillPath(frame, picture.colour);
  QFont font = painter.font();
  // Labels longer than one UTF-16 unit use 8 px type so that they fit: "OS" gets 8, while "R" or
  // the eject sign gets 11.
  font.setPixelSize(QString::fromUtf8(picture.label).size() > 1 ? 8 : 11);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(0, 0, kSize, kSize), Qt::AlignCenter, QString::fromUtf8(picture.label));
  return pixmap;
}

}  // namespace

QIcon CommandIcon(int id) {
  const Picture picture = PictureOf(id);
  QIcon icon;
  for (qreal scale : {1.0, 2.0, 3.0}) icon.addPixmap(Draw(picture, scale));
  return icon;
}

}  // namespace brivanel
