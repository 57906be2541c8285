/*
 * Draws the program's icon with QPainter: a yellow folder with a padlock over it, described once
 * on a 32 by 32 grid and rendered at several pixel sizes, which appIcon gathers into one QIcon.
 */
#include "app/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace pel::app {
namespace {

QPixmap drawIcon(int side) {
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // All coordinates below are on a 32-unit grid, so at side 16 one unit is half a pixel and at 64
  // it is two.
  painter.scale(side / 32.0, side / 32.0);
  // Folder.
  painter.setPen(QPen(QColor(0x8a, 0x6d, 0x1f), 1));
  painter.setBrush(QColor(0xf2, 0xc9, 0x4c));
  QPainterPath folder;
  folder.moveTo(2, 9);
  folder.lineTo(11, 9);
  folder.lineTo(13, 12);
  folder.lineTo(30, 12);
  folder.lineTo(30, 29);
  folder.lineTo(2, 29);
  folder.closeSubpath();
  painter.drawPath(folder);
  // Shackle and body of the lock.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(0x40, 0x40, 0x48), 2.5));
  // Angles are in sixteenths of a degree, so 0 to 180 * 16 draws the upper half of the ellipse,
  // which is the shackle's curve.
  painter.drawArc(QRectF(12, 3, 12, 14), 0, 180 * 16);
  painter.drawLine(QPointF(12, 10), QPointF(12, 15));
  painter.drawLine(QPointF(24, 10), QPointF(24, 15));
  painter.setPen(QPen(QColor(0x20, 0x20, 0x28), 1));
  painter.setBrush(QColor(0x5a, 0x6e, 0x8c));
  painter.drawRoundedRect(QRectF(9, 15, 18, 13), 2, 2);
  painter.setBrush(QColor(0xe8, 0xe8, 0xf0));
  painter.drawEllipse(QRectF(16.5, 19, 3, 3));
  painter.drawRect(QRectF(17.25, 21, 1.5, 4));
  return pixmap;
}

}  // namespace

QIcon appIcon() {
  QIcon icon;
  for (int side : {16, 24, 32, 48, 64}) icon.addPixmap(drawIcon(side));
  return icon;
}

}  // namespace pel::app
