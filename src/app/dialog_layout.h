// Dialog font and dialog units.
//
// The dialogs are laid out in dialog units, as a resource template would give
// them: a horizontal unit is a quarter of the font's average character width,
// a vertical unit an eighth of its character height. Every position and size
// in the dialogs goes through `DialogLayout`, so the windows grow with the
// font instead of clipping it. The font is the template's "ＭＳ Ｐゴシック" at
// 9 points when the system has it, otherwise a Japanese gothic face that does.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace pel::app {

// "ＭＳ Ｐゴシック" 9 pt, else Noto Sans CJK JP, else IPA P Gothic, else the
// application font at 9 pt.
QFont dialogFont();

// Room a window frame and caption take around a dialog, in pixels.
inline constexpr QSize kWindowFrameAllowance{16, 40};
// The size of the largest dialog (the main dialog), in dialog units.
inline constexpr QSize kLargestDialogUnits{206, 185};

// `font` made smaller in steps of half a point until a dialog of
// `dialogUnits`, with its frame, fits into `available`; never below 5 points.
// A screen of 1024 x 768 pixels at a scale factor of 2 is too small for the
// template's sizes at 9 points.
QFont fitDialogFont(const QFont& font, QSize dialogUnits, QSize available);

// The dialogs' font on `screen`: `dialogFont` fitted so that the largest
// dialog stays on the screen's available area. Null `screen`: unfitted.
QFont dialogFontFor(const QScreen* screen);

class DialogLayout final {
 public:
  explicit DialogLayout(const QFont& font);

  int baseUnitX() const { return baseX_; }
  int baseUnitY() const { return baseY_; }

  int x(int dialogUnits) const;
  int y(int dialogUnits) const;
  QRect rect(int left, int top, int width, int height) const;
  QSize size(int width, int height) const;

  // Creates nothing; places `widget` at the rectangle given in dialog units.
  void place(QWidget* widget, int left, int top, int width, int height) const;

 private:
  int baseX_;
  int baseY_;
};

}  // namespace pel::app
