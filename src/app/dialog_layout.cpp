/*
 * Chooses the dialogs' font and converts dialog units to pixels for it. dialogFontFor shrinks the
 * font until the largest dialog fits the screen, measuring each candidate through a DialogLayout
 * built from it. Each dialog then places its widgets through a DialogLayout of the chosen font.
 */
#include "app/dialog_layout.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdint>

namespace pel::app {
namespace {

// Rounded a * b / c, as the conversion of dialog units to pixels rounds.
int mulDiv(int a, int b, int c) {
  // The 64-bit product avoids overflow, and adding c / 2 rounds halves up for non-negative input:
  // 206 * 7 / 4 = 360.5 gives (1442 + 2) / 4 = 361.
  return int((int64_t(a) * b + c / 2) / c);
}

}  // namespace

QFont dialogFont() {
  // Families are tried in order, and the first installed one, matched without regard to case, is
  // used.
  static const char* const kFamilies[] = {"ＭＳ Ｐゴシック", "MS PGothic", "Noto Sans CJK JP",
                                          "IPAPGothic", "IPA Pゴシック"};
  const QStringList installed = QFontDatabase::families();
  for (const char* family : kFamilies) {
    const QString name = QString::fromUtf8(family);
    if (installed.contains(name, Qt::CaseInsensitive)) {
      QFont font(name, 9);
      font.setStyleHint(QFont::SansSerif);
      return font;
    }
  }
  QFont font = QGuiApplication::font();
  font.setPointSize(9);
  return font;
}

QFont fitDialogFont(const QFont& font, QSize dialogUnits, QSize available) {
  const QSize room = available - kWindowFrameAllowance;
  QFont fitted = font;
  for (;;) {
    const QSize needed = DialogLayout(fitted).size(dialogUnits.width(), dialogUnits.height());
    if (needed.width() <= room.width() && needed.height() <= room.height()) return fitted;
    const qreal smaller = fitted.pointSizeF() - 0.5;
    // Stops at the last size not below 5 points even if that size still does not fit, so the loop
    // ends.
    if (smaller < 5.0) return fitted;
    fitted.setPointSizeF(smaller);
  }
}

QFont dialogFontFor(const QScreen* screen) {
  const QFont font = dialogFont();
  if (!screen) return font;
  return fitDialogFont(font, kLargestDialogUnits, screen->availableGeometry().size());
}

DialogLayout::DialogLayout(const QFont& font) {
  // The average width is taken over the 52 Latin letters, rounded, and the
  // height is the full character cell, as for a dialog's base units.
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // For example, if the letters are 364 px wide, 364 / 26 = 14 is twice the average, and (14 + 1)
  // / 2 = 7 rounds it. The floor of 1 keeps the base units from reaching zero.
  baseX_ = std::max(1, (letters / 26 + 1) / 2);
  baseY_ = std::max(1, metrics.height());
}

int DialogLayout::x(int dialogUnits) const {
  return mulDiv(dialogUnits, baseX_, 4);
}
int DialogLayout::y(int dialogUnits) const {
  return mulDiv(dialogUnits, baseY_, 8);
}

QRect DialogLayout::rect(int left, int top, int width, int height) const {
  return QRect(x(left), y(top), x(width), y(height));
}

QSize DialogLayout::size(int width, int height) const {
  return QSize(x(width), y(height));
}

void DialogLayout::place(QWidget* widget, int left, int top, int width, int height) const {
  widget->setGeometry(rect(left, top, width, height));
}

}  // namespace pel::app
