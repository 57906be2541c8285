// Dialog units and the dialog font.
#include <QFontDatabase>
#include <QFontInfo>
#include <QTest>

#include "app/dialog_layout.h"
#include "suite_registry.h"

namespace pel::app::testing {

// Checks how dialog units turn into pixels for the dialog font, and which face dialogFont() picks
// when the template's face is absent.
class DialogLayoutTest final : public QObject {
  Q_OBJECT

 private slots:
  void japaneseFontWhenTemplateFontIsMissing();
  void unitsFollowTheBaseUnits();
  void unitsGrowWithTheFont();
};

// The outcome depends on the installed fonts, so the test runs only where the fallback face is
// present and the first-choice face is not, and skips elsewhere.
void DialogLayoutTest::japaneseFontWhenTemplateFontIsMissing() {
  const QStringList families = QFontDatabase::families();
  if (families.contains(QStringLiteral("ＭＳ Ｐゴシック")) ||
      !families.contains(QStringLiteral("Noto Sans CJK JP"))) {
    QSKIP("needs Noto Sans CJK JP (fonts-noto-cjk) and no MS P Gothic");
  }
  const QFont font = dialogFont();
  QCOMPARE(font.family(), QStringLiteral("Noto Sans CJK JP"));
  // The fallback keeps a nine-point size, whatever face it lands on.
  QCOMPARE(font.pointSize(), 9);
  // The face really draws Japanese: the family resolved is the one asked for.
  QCOMPARE(QFontInfo(font).family(), QStringLiteral("Noto Sans CJK JP"));
}

void DialogLayoutTest::unitsFollowTheBaseUnits() {
  const DialogLayout units(dialogFont());
  QVERIFY(units.baseUnitX() > 0);
  QVERIFY(units.baseUnitY() > 0);
  // Four horizontal units make one average character, eight vertical ones
  // one character height.
  QCOMPARE(units.x(4), units.baseUnitX());
  // Only multiples of four horizontally and eight vertically are used here, so every expected
  // value is a whole number of base units.
  QCOMPARE(units.y(8), units.baseUnitY());
  QCOMPARE(units.x(400), 100 * units.baseUnitX());
  QCOMPARE(units.y(800), 100 * units.baseUnitY());
  // Each coordinate is scaled on its own axis: 8/4 = 2 and 40/4 = 10 horizontally, 16/8 = 2 and
  // 24/8 = 3 vertically, giving the rectangle (2, 2, 10, 3) in base units.
  QCOMPARE(units.rect(8, 16, 40, 24), QRect(2 * units.baseUnitX(), 2 * units.baseUnitY(),
                                            10 * units.baseUnitX(), 3 * units.baseUnitY()));
  QCOMPARE(units.size(4, 8), QSize(units.baseUnitX(), units.baseUnitY()));
}

// Tripling the point size must widen and heighten the base units, so a layout in dialog units
// grows with the font instead of staying at fixed pixels.
void DialogLayoutTest::unitsGrowWithTheFont() {
  QFont small = dialogFont();
  QFont large = small;
  large.setPointSize(small.pointSize() * 3);
  const DialogLayout a(small), b(large);
  QVERIFY(b.baseUnitX() > a.baseUnitX());
  QVERIFY(b.baseUnitY() > a.baseUnitY());
}

namespace {
// Adds the suite to the shared registry under this name, so the test runner finds it without a
// hand-kept list.
RegisterSuite<DialogLayoutTest> registered("DialogLayoutTest");
}

}  // namespace pel::app::testing

#include "dialog_layout_test.moc"
