// The main dialog: its controls, the key sources, the choosers and closing.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTest>

#include "app/archive_session.h"
#include "app/dialog_layout.h"
#include "app/main_dialog.h"
#include "dialog_helpers.h"
#include "modal_driver.h"
#include "sample_archive.h"
#include "suite_registry.h"

namespace pel::app::testing {
namespace {

// Expected information text for a file that carries no payload.
const QString kDamaged = QStringLiteral("ファイルが壊れています。\nデコードできません。");

// A file with no payload.
QString writeJunk(const QTemporaryDir& dir) {
  // One hundred 'x' bytes hold no payload, so the dialog treats the file as damaged; the path is
  // returned whatever the write did.
  const QString path = dir.filePath(QStringLiteral("plain.bin"));
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(100, 'x'));
  return path;
}

// Answers an empty string when the file cannot be opened or is written short, so callers can check
// the result with isEmpty().
QString writeFile(const QString& path, const QByteArray& contents) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()) return {};
  return path;
}

// The dialog over an archive, shown, with its controls at hand.
struct Fixture {
  // The session is declared before the dialog, so it is built first and already exists when the
  // dialog is constructed from it; the path is passed in the local file-name encoding.
  explicit Fixture(const QString& archive)
      : session(QFile::encodeName(archive).toStdString()), dialog(session) {
    showExposed(&dialog);
  }
  // Each accessor looks the control up by its id and ends the test run at once when it is missing.
  QLineEdit* key() { return control<QLineEdit>(&dialog, kKeyEdit); }
  QComboBox* source() { return control<QComboBox>(&dialog, kKeySourceCombo); }
  QPushButton* mask() { return control<QPushButton>(&dialog, kMaskButton); }
  QPushButton* keyFileBrowse() { return control<QPushButton>(&dialog, kKeyFileBrowseButton); }
  QLineEdit* destination() { return control<QLineEdit>(&dialog, kDestinationEdit); }

  ArchiveSession session;
  MainDialog dialog;
};

}  // namespace

// Each test builds a Fixture over a temporary archive and checks the shown dialog's texts,
// geometry in dialog units, key-source states, choosers, closing, focus and font fitting.
class MainDialogTest final : public QObject {
  Q_OBJECT

 private slots:
  void initialState();
  void controls_data();
  void controls();
  void informationText_data();
  void informationText();
  void maskingAcrossKeySources();
  void productIdFromWinePrefix();
  void productIdFailure_data();
  void productIdFailure();
  void keyFileChooser();
  void folderChooser();
  void closing_data();
  void closing();
  void keySourceBoxFitsItsTexts();
  void keyboardFocus();
  void enterOnFocusedButton();
  void focusedButtonIsDrawn();
  void fitsSmallScreens_data();
  void fitsSmallScreens();
};

void MainDialogTest::initialState() {
  QTemporaryDir dir;
  Fixture f(writeJunk(dir));
  QCOMPARE(f.dialog.windowTitle(), QStringLiteral("Pelmarine自己復号(CAB)　Version 1.1"));
  // The dialog is 206 by 185 dialog units in the dialog font, converted with the same DialogLayout
  // the code uses.
  QCOMPARE(f.dialog.size(), DialogLayout(dialogFont()).size(206, 185));
  QVERIFY(!f.dialog.windowIcon().isNull());
  QVERIFY(f.dialog.windowFlags() & Qt::WindowCloseButtonHint);
  // Centred on the screen (up to the width of the window frame, which is
  // known only once the window is shown).
  const QPoint offset =
      f.dialog.geometry().center() - f.dialog.screen()->availableGeometry().center();
  // The frame's extra width and height, plus two pixels, bound how far the centres may differ,
  // since the client area and the framed window are centred differently.
  const QSize frame = f.dialog.frameGeometry().size() - f.dialog.size();
  QVERIFY2(offset.manhattanLength() <= frame.width() + frame.height() + 2,
           "the dialog is not centred");

  // No payload: the damaged-file text, Decode disabled, the rest usable.
  QCOMPARE(control<QPlainTextEdit>(&f.dialog, kInfoEdit)->toPlainText(), kDamaged);
  // Without a payload Decode stays disabled while Close and the folder chooser remain usable.
  QVERIFY(!control<QPushButton>(&f.dialog, kDecodeButton)->isEnabled());
  QVERIFY(control<QPushButton>(&f.dialog, kCloseButton)->isEnabled());
  QVERIFY(control<QPushButton>(&f.dialog, kFolderBrowseButton)->isEnabled());

  // The destination is the archive's folder, ending in one separator.
  QCOMPARE(f.destination()->text(), dir.path() + u'/');

  // Three key sources in a fixed order: text, file and product identifier, with text selected
  // first.
  QCOMPARE(f.source()->count(), 3);
  QCOMPARE(f.source()->itemText(0), QStringLiteral("文字列"));
  QCOMPARE(f.source()->itemText(1), QStringLiteral("ファイル"));
  QCOMPARE(f.source()->itemText(2), QStringLiteral("ProductID"));
  QCOMPARE(f.source()->currentIndex(), 0);

  QVERIFY(f.key()->text().isEmpty());
  QCOMPARE(f.key()->echoMode(), QLineEdit::Normal);
  QVERIFY(!f.key()->isReadOnly());
  QVERIFY(!f.dialog.maskKey());
  QVERIFY(!f.keyFileBrowse()->isEnabled());
  QVERIFY(f.mask()->isEnabled());
  // The asterisk button is left out of the Tab chain, so tabbing skips it.
  QVERIFY(!(f.mask()->focusPolicy() & Qt::TabFocus));
}

void MainDialogTest::controls_data() {
  QTest::addColumn<int>("id");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QRect>("units");
  // Rows are named by the control id; the rectangle is given in dialog units and converted later,
  // so the table does not depend on the font.
  auto row = [](int id, const char* text, QRect r) {
    QTest::newRow(qPrintable(QString::number(id))) << id << QString::fromUtf8(text) << r;
  };
  row(kInfoGroup, "暗号化ファイルの情報", {3, 5, 200, 63});
  row(kInfoEdit, "", {9, 17, 184, 46});
  row(kDestinationGroup, "復号されたデータの保存先（フォルダ）", {3, 73, 200, 29});
  row(kDestinationEdit, "", {11, 85, 159, 13});
  row(kFolderBrowseButton, "参照", {174, 85, 23, 13});
  row(kKeyGroup, "暗号解除キー", {3, 107, 200, 29});
  row(kKeySourceCombo, "", {9, 119, 42, 13});
  row(kKeyEdit, "", {53, 119, 109, 13});
  row(kMaskButton, "*", {162, 119, 8, 13});
  row(kKeyFileBrowseButton, "参照", {174, 119, 23, 13});
  row(kInstruction,
      "Pelmarineで暗号化されたファイルを保存先に復号します\n"
      "解除キーを指定してからDecodeボタンを押してください",
      {3, 141, 200, 18});
  row(kDecodeButton, "Decode", {16, 164, 82, 16});
  row(kCloseButton, "閉じる", {107, 164, 82, 16});
}

void MainDialogTest::controls() {
  QFETCH(int, id);
  QFETCH(QString, text);
  QFETCH(QRect, units);
  QTemporaryDir dir;
  Fixture f(writeJunk(dir));
  QWidget* widget = findControl<QWidget>(&f.dialog, id);
  QVERIFY(widget);
  QCOMPARE(widget->property("controlId").toInt(), id);
  const DialogLayout layout(dialogFont());
  // Converted with the dialog font; for the asterisk button the width of 8 units becomes two
  // horizontal base units.
  const QRect expected = layout.rect(units.x(), units.y(), units.width(), units.height());
  // The key source box and the key box are the only controls allowed to differ from the template,
  // and only in the ways checked here.
  if (id == kKeySourceCombo) {
    // As wide as its texts need, at least as the template says.
    QCOMPARE(widget->geometry().topLeft(), expected.topLeft());
    QCOMPARE(widget->height(), expected.height());
    QVERIFY(widget->width() >= expected.width());
  } else if (id == kKeyEdit) {
    // Gives up what the key source box needs, keeps its right edge.
    QCOMPARE(widget->geometry().top(), expected.top());
    QCOMPARE(widget->geometry().bottom(), expected.bottom());
    QCOMPARE(widget->geometry().right(), expected.right());
    QVERIFY(widget->geometry().left() >= expected.left());
  } else {
    QCOMPARE(widget->geometry(), expected);
  }
  if (auto* group = qobject_cast<QGroupBox*>(widget)) QCOMPARE(group->title(), text);
  if (auto* button = qobject_cast<QPushButton*>(widget)) QCOMPARE(button->text(), text);
  // Labels must also draw a sunken frame.
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    QCOMPARE(label->text(), text);
    QCOMPARE(label->frameShadow(), QFrame::Sunken);
  }
}

void MainDialogTest::informationText_data() {
  QTest::addColumn<bool>("showHint");
  QTest::addColumn<bool>("withholdList");
  QTest::addColumn<QString>("expected");
  // First line shared by every row; the rest depends on the hint and list options.
  const QString title = QStringLiteral("Pelmarine自己復号(CAST-128) CAB圧縮分割無し\n");
  QTest::newRow("hint-and-list")
      << true << false
      << title + QStringLiteral(
                     "↓解除キーのヒント↓\nいつもの言葉\n暗号化されているファイル一覧：\n"
                     "説明.txt\nsub\\データ.bin\n");
  QTest::newRow("no-hint") << false << false
                           << title + QStringLiteral(
                                          "解除キーのヒント無し\n\n"
                                          "暗号化されているファイル一覧：\n"
                                          "説明.txt\nsub\\データ.bin\n");
  // With the list withheld no file names appear, only a notice, and the text ends without a
  // newline.
  QTest::newRow("list-withheld") << false << true
                                 << title + QStringLiteral(
                                                "解除キーのヒント無し\n\n"
                                                "元ファイルリストが暗号化されています");
}

void MainDialogTest::informationText() {
  QFETCH(bool, showHint);
  QFETCH(bool, withholdList);
  QFETCH(QString, expected);
  QTemporaryDir dir;
  SampleArchive sample;
  sample.hint = "いつもの言葉";
  sample.showHint = showHint;
  sample.withholdList = withholdList;
  sample.files = {{"説明.txt", "read me"}, {"sub\\データ.bin", "data"}};
  const QString path = dir.filePath(QStringLiteral("sample.exe"));
  // writeSampleArchive reports success as an empty error string.
  QCOMPARE(writeSampleArchive(QFile::encodeName(path).toStdString(), sample), std::string());
  Fixture f(path);
  QCOMPARE(control<QPlainTextEdit>(&f.dialog, kInfoEdit)->toPlainText(), expected);
  QVERIFY(control<QPlainTextEdit>(&f.dialog, kInfoEdit)->isReadOnly());
  // A real payload enables Decode, unlike the damaged-file case.
  QVERIFY(control<QPushButton>(&f.dialog, kDecodeButton)->isEnabled());
}

void MainDialogTest::maskingAcrossKeySources() {
  QTemporaryDir dir;
  Fixture f(writeJunk(dir));
  f.key()->setFocus();
  // Typed as key events one character at a time, so the text goes through the same input path as a
  // keyboard's.
  typeText(f.key(), QStringLiteral("秘密key"));
  QCOMPARE(f.key()->text(), QStringLiteral("秘密key"));

  QTest::mouseClick(f.mask(), Qt::LeftButton);
  QVERIFY(f.dialog.maskKey());
  QCOMPARE(f.key()->echoMode(), QLineEdit::Password);
  // Masked as asterisks, whatever the style's own mask character.
  QCOMPARE(f.key()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, f.key()),
           int(u'*'));
  QCOMPARE(f.key()->text(), QStringLiteral("秘密key"));  // the text itself stays
  QCOMPARE(QApplication::focusWidget(), f.key());

  // A key file's path is shown plainly.
  pickWithKeyboard(f.source(), 1);
  QVERIFY(f.key()->text().isEmpty());
  QCOMPARE(f.key()->echoMode(), QLineEdit::Normal);
  QVERIFY(f.keyFileBrowse()->isEnabled());
  QVERIFY(!f.mask()->isEnabled());
  QVERIFY(!f.key()->isReadOnly());

  // Back to text: masked again without pressing the button.
  pickWithKeyboard(f.source(), 0);
  QCOMPARE(f.key()->echoMode(), QLineEdit::Password);
  QVERIFY(f.key()->text().isEmpty());
  QVERIFY(!f.keyFileBrowse()->isEnabled());
  QVERIFY(f.mask()->isEnabled());

  // A second click turns masking off again.
  QTest::mouseClick(f.mask(), Qt::LeftButton);
  QVERIFY(!f.dialog.maskKey());
  QCOMPARE(f.key()->echoMode(), QLineEdit::Normal);
}

void MainDialogTest::productIdFromWinePrefix() {
  QTemporaryDir dir, prefix;
  // A registry file holding the product identifier is written into a temporary prefix before the
  // dialog reads it.
  QVERIFY(!writeFile(prefix.filePath(QStringLiteral("system.reg")),
                     systemRegWithProductId("76487-OEM-0011903-00102"))
               .isEmpty());
  // The variable is restored or unset when env goes out of scope, so other tests see the old
  // environment.
  ScopedEnv env("WINEPREFIX", QFile::encodeName(prefix.path()));
  Fixture f(writeJunk(dir));
  // The driver exists before the source changes, so any message box would be recorded; none is
  // expected on success.
  ModalDriver driver;
  pickWithKeyboard(f.source(), 2);
  QCOMPARE(f.source()->currentIndex(), 2);
  // The key shows a fixed prefix followed by the identifier and cannot be edited; both side
  // buttons are disabled.
  QCOMPARE(f.key()->text(), QStringLiteral("ProductID:76487-OEM-0011903-00102"));
  QVERIFY(f.key()->isReadOnly());
  QCOMPARE(f.key()->echoMode(), QLineEdit::Password);
  QVERIFY(!f.mask()->isEnabled());
  QVERIFY(!f.keyFileBrowse()->isEnabled());
  QVERIFY(driver.boxes().empty());

  pickWithKeyboard(f.source(), 0);
  QVERIFY(f.key()->text().isEmpty());
  QVERIFY(!f.key()->isReadOnly());
  QCOMPARE(f.key()->echoMode(), QLineEdit::Normal);
}

void MainDialogTest::productIdFailure_data() {
  // An empty value means no file is written, so the registry key cannot be opened.
  QTest::addColumn<QByteArray>("systemReg");  // empty: no file
  QTest::addColumn<QString>("message");
  QTest::newRow("no-registry") << QByteArray() << QStringLiteral("レジストリキーが開けません");
  QTest::newRow("no-value") << QByteArray(
                                   "WINE REGISTRY Version 2\n"
                                   "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1\n"
                                   "\"CurrentVersion\"=\"6.1\"\n")
                            << QStringLiteral("プロダクトIDを取得できません");
}

void MainDialogTest::productIdFailure() {
  QFETCH(QByteArray, systemReg);
  QFETCH(QString, message);
  QTemporaryDir dir, prefix;
  if (!systemReg.isEmpty()) {
    QVERIFY(!writeFile(prefix.filePath(QStringLiteral("system.reg")), systemReg).isEmpty());
  }
  ScopedEnv env("WINEPREFIX", QFile::encodeName(prefix.path()));
  Fixture f(writeJunk(dir));
  // Masking is switched on before the failure, so the final checks prove it survives the fallback.
  QTest::mouseClick(f.mask(), Qt::LeftButton);  // masking survives the failure
  ModalDriver driver;
  pickWithKeyboard(f.source(), 2);
  // Exactly one warning box with only an OK button and plain text is expected.
  QCOMPARE(driver.boxes().size(), size_t(1));
  const SeenBox& box = driver.boxes().front();
  QCOMPARE(box.caption, QStringLiteral("Pelmarineエラー"));
  QCOMPARE(box.text, message);
  QCOMPARE(box.icon, QMessageBox::Warning);
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(box.format, Qt::PlainText);
  // Back to the text source with its states.
  QCOMPARE(f.source()->currentIndex(), 0);
  QVERIFY(f.key()->text().isEmpty());
  QVERIFY(!f.key()->isReadOnly());
  QCOMPARE(f.key()->echoMode(), QLineEdit::Password);
  QVERIFY(f.mask()->isEnabled());
  QVERIFY(!f.keyFileBrowse()->isEnabled());
}

void MainDialogTest::keyFileChooser() {
  QTemporaryDir dir;
  const QString keyFile =
      writeFile(dir.filePath(QStringLiteral("鍵ファイル.dat")), QByteArray("key material"));
  QVERIFY(!keyFile.isEmpty());
  Fixture f(writeJunk(dir));
  // The file source must be active first, since only then is the key-file button enabled.
  pickWithKeyboard(f.source(), 1);

  ModalDriver driver;
  QString title;
  QStringList filters;
  QFileDialog::FileMode mode{};
  driver.onFileDialog = [&](QFileDialog& chooser) {
    title = chooser.windowTitle();
    filters = chooser.nameFilters();
    mode = chooser.fileMode();
    typeNameAndEnter(chooser, keyFile);
  };
  QTest::mouseClick(f.keyFileBrowse(), Qt::LeftButton);
  QCOMPARE(title, QStringLiteral("解除キーとなるファイルの選択"));
  QCOMPARE(mode, QFileDialog::ExistingFile);
  QCOMPARE(filters.size(), 1);
  // Only the start of the single filter is checked.
  QVERIFY(filters.front().startsWith(QStringLiteral("すべてのファイル(*.*)")));
  QCOMPARE(f.key()->text(), keyFile);

  // Cancelled: the key box keeps its text.
  driver.onFileDialog = [](QFileDialog& chooser) { chooser.reject(); };
  // A cancelled chooser must leave the chosen file's path in the key box.
  QTest::mouseClick(f.keyFileBrowse(), Qt::LeftButton);
  QCOMPARE(f.key()->text(), keyFile);
}

void MainDialogTest::folderChooser() {
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("出力")));
  Fixture f(writeJunk(dir));
  const QString before = f.destination()->text();

  ModalDriver driver;
  QString title, openedIn;
  driver.onFileDialog = [&](QFileDialog& chooser) {
    title = chooser.windowTitle();
    openedIn = chooser.directory().absolutePath();
    typeNameAndEnter(chooser, dir.path() + QStringLiteral("/出力"));
  };
  QTest::mouseClick(control<QPushButton>(&f.dialog, kFolderBrowseButton), Qt::LeftButton);
  QCOMPARE(title, QStringLiteral("復号されたデータの保存先"));
  // It opened at the folder the destination box named.
  QCOMPARE(openedIn, QDir(before).absolutePath());
  // A chosen folder is shown without a trailing separator, unlike the initial destination.
  QCOMPARE(f.destination()->text(), dir.path() + QStringLiteral("/出力"));

  driver.onFileDialog = [](QFileDialog& chooser) { chooser.reject(); };
  QTest::mouseClick(control<QPushButton>(&f.dialog, kFolderBrowseButton), Qt::LeftButton);
  // Cancelling the folder chooser keeps the last chosen folder.
  QCOMPARE(f.destination()->text(), dir.path() + QStringLiteral("/出力"));
}

void MainDialogTest::closing_data() {
  QTest::addColumn<bool>("escape");
  QTest::newRow("close-button") << false;
  QTest::newRow("escape") << true;
}

void MainDialogTest::closing() {
  QFETCH(bool, escape);
  QTemporaryDir dir;
  Fixture f(writeJunk(dir));
  // Any nonzero result works here; it lets the check below prove that closing set the result to 0.
  f.dialog.setResult(7);
  if (escape) {
    QTest::keyClick(&f.dialog, Qt::Key_Escape);
  } else {
    QTest::mouseClick(control<QPushButton>(&f.dialog, kCloseButton), Qt::LeftButton);
  }
  QVERIFY(!f.dialog.isVisible());
  // Escape and Close both hide the dialog and leave the result 0.
  QCOMPARE(f.dialog.result(), 0);
}

void MainDialogTest::keySourceBoxFitsItsTexts() {
  QTemporaryDir dir;
  Fixture f(writeJunk(dir));
  QComboBox* combo = f.source();
  // Measures the text area the style gives a non-editable combo box; every item must fit its width
  // in the box's own font.
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.editable = false;
  const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                     QStyle::SC_ComboBoxEditField, combo);
  for (int i = 0; i < combo->count(); ++i) {
    const int text = combo->fontMetrics().horizontalAdvance(combo->itemText(i));
    QVERIFY2(field.width() >= text, qPrintable(combo->itemText(i) + QStringLiteral(" is cut")));
  }
  // Nothing overlaps: source, key box, asterisk button, side by side.
  QVERIFY(combo->geometry().right() < f.key()->geometry().left());
  QVERIFY(f.key()->geometry().right() < f.mask()->geometry().left());
}

void MainDialogTest::keyboardFocus() {
  QTemporaryDir dir;
  Fixture f(writeJunk(dir));
  // Focus checks need the window to be active, otherwise no widget holds the application focus.
  QVERIFY(QTest::qWaitForWindowActive(&f.dialog));
  // The key box has the focus at start; Decode is the default button.
  QCOMPARE(QApplication::focusWidget(), f.key());
  QVERIFY(control<QPushButton>(&f.dialog, kDecodeButton)->isDefault());
  // Typing goes to the key at once.
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("abc"));
  QCOMPARE(f.key()->text(), QStringLiteral("abc"));
}

void MainDialogTest::enterOnFocusedButton() {
  // Enter presses the focused button, not the default one: on Close it
  // closes the dialog without starting a job.
  QTemporaryDir dir;
  Fixture f(writeJunk(dir));
  QVERIFY(QTest::qWaitForWindowActive(&f.dialog));
  f.dialog.setResult(7);
  auto* close = control<QPushButton>(&f.dialog, kCloseButton);
  // Focus is given as if by Tab, then Enter is sent straight to Close.
  close->setFocus(Qt::TabFocusReason);
  QTest::keyClick(close, Qt::Key_Return);
  QVERIFY(!f.dialog.isVisible());
  QCOMPARE(f.dialog.result(), 0);
}

void MainDialogTest::focusedButtonIsDrawn() {
  // A button with the focus looks different from the same button without,
  // also before any key was pressed in the window.
  QTemporaryDir dir;
  Fixture f(writeJunk(dir));
  QVERIFY(QTest::qWaitForWindowActive(&f.dialog));
  auto* close = control<QPushButton>(&f.dialog, kCloseButton);
  // Grabbed before the focus moves, so the two images differ only by the focus.
  const QImage unfocused = close->grab().toImage();
  close->setFocus(Qt::OtherFocusReason);
  QCOMPARE(QApplication::focusWidget(), close);
  const QImage focused = close->grab().toImage();
  QVERIFY(focused != unfocused);
}

void MainDialogTest::fitsSmallScreens_data() {
  QTest::addColumn<QSize>("available");  // logical pixels
  QTest::addColumn<bool>("smaller");
  // Logical sizes: 1024/2 = 512 wide and 768/2 - 24 = 360 high; the next row gives 533 by 400 - 24
  // = 376.
  QTest::newRow("1024x768-scale-2") << QSize(1024 / 2, 768 / 2 - 24) << true;
  QTest::newRow("800x600-scale-1.5") << QSize(533, 400 - 24) << true;
  QTest::newRow("1920x1080") << QSize(1920, 1040) << false;
}

void MainDialogTest::fitsSmallScreens() {
  QFETCH(QSize, available);
  QFETCH(bool, smaller);
  const QFont font = dialogFont();
  // The fitted font must make the largest dialog plus the frame allowance fit the available size.
  const QFont fitted = fitDialogFont(font, kLargestDialogUnits, available);
  const QSize dialog = DialogLayout(fitted).size(206, 185) + kWindowFrameAllowance;
  QVERIFY2(dialog.width() <= available.width() && dialog.height() <= available.height(),
           "the main dialog does not fit");
  // The font shrinks only when the screen is too small, and never changes its family.
  QCOMPARE(fitted.pointSizeF() < font.pointSizeF(), smaller);
  QCOMPARE(fitted.family(), font.family());
}

namespace {
// Adds the suite to the shared registry under this name.
RegisterSuite<MainDialogTest> registered("MainDialogTest");
}

}  // namespace pel::app::testing

#include "main_dialog_test.moc"
