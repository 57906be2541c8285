// Qt's own texts in Japanese: the buttons of the message boxes and the
// choosers' labels come from Qt's catalogue once it is loaded.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "app/translations.h"
#include "suite_registry.h"

namespace pel::app::testing {

// Checks that Qt's Japanese catalogue, once installed, supplies the texts of standard message-box
// buttons and of the non-native file dialog.
class TranslationsTest final : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void messageBoxButtons_data();
  void messageBoxButtons();
  void choosers();

 private:
  // Owns the installed translator. It must outlive its installation, so it is removed in
  // cleanupTestCase before being destroyed.
  std::unique_ptr<QTranslator> translator_;
};

// When the catalogue file is missing, QSKIP here skips every test of the suite. Otherwise the
// translator from loadQtTranslations is installed for the whole application.
void TranslationsTest::initTestCase() {
  const QString catalogue =
      QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ja.qm");
  if (!QFileInfo::exists(catalogue)) QSKIP("needs Qt's Japanese catalogue (qt6-translations-l10n)");
  translator_ = loadQtTranslations();
  QVERIFY(translator_);
  QVERIFY(QCoreApplication::installTranslator(translator_.get()));
}

void TranslationsTest::cleanupTestCase() {
  // translator_ stays null when the suite was skipped, so there is nothing to remove then.
  if (translator_) QCoreApplication::removeTranslator(translator_.get());
}

// Each row pairs a standard button with its expected Japanese text. Yes and No keep their
// mnemonics in the form "(&Y)" and "(&N)".
void TranslationsTest::messageBoxButtons_data() {
  QTest::addColumn<QMessageBox::StandardButton>("button");
  QTest::addColumn<QString>("text");
  QTest::newRow("ok") << QMessageBox::Ok << QStringLiteral("OK");
  QTest::newRow("cancel") << QMessageBox::Cancel << QStringLiteral("キャンセル");
  QTest::newRow("yes") << QMessageBox::Yes << QStringLiteral("はい(&Y)");
  QTest::newRow("no") << QMessageBox::No << QStringLiteral("いいえ(&N)");
}

void TranslationsTest::messageBoxButtons() {
  QFETCH(QMessageBox::StandardButton, button);
  QFETCH(QString, text);
  // Passing the button flag makes the box create that standard button, whose text then comes from
  // the installed catalogue.
  QMessageBox box(QMessageBox::Question, QStringLiteral("c"), QStringLiteral("t"), button);
  QVERIFY(box.button(button));
  QCOMPARE(box.button(button)->text(), text);
}

void TranslationsTest::choosers() {
  // The key-file chooser as the main dialog opens it; the folder chooser is
  // the same dialog.
  QFileDialog chooser(nullptr, QStringLiteral("解除キーとなるファイルの選択"));
  // Only Qt's own widget dialog has the child objects named "buttonBox" and "fileNameLabel". A
  // native dialog has none, so the findChild lookups would fail.
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  chooser.setFileMode(QFileDialog::ExistingFile);
  // findChild searches all descendants of the chooser by object name.
  auto* buttons = chooser.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  QVERIFY(buttons);
  QVERIFY(buttons->button(QDialogButtonBox::Open));
  QCOMPARE(buttons->button(QDialogButtonBox::Open)->text(), QStringLiteral("開く(&O)"));
  QVERIFY(buttons->button(QDialogButtonBox::Cancel));
  QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("キャンセル"));
  auto* nameLabel = chooser.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
  QVERIFY(nameLabel);
  // The label text includes its "(&N)" mnemonic and the full-width colon.
  QCOMPARE(nameLabel->text(), QStringLiteral("ファイル名(&N):"));
}

namespace {
RegisterSuite<TranslationsTest> registered("TranslationsTest");
}

}  // namespace pel::app::testing

#include "translations_test.moc"
