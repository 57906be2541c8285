// The folder chooser, driven through its dialog.
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "app/folder_browser.h"
#include "dialog_helpers.h"
#include "modal_driver.h"
#include "suite_registry.h"

namespace pel::app::testing {
namespace {

// Records what the handlers see.
class RecordingBrowser final : public FolderBrowser {
 public:
  using FolderBrowser::FolderBrowser;
  // Counts the calls, keeps the base behaviour, and only then reads the dialog's directory, so
  // openedIn holds where the browser placed the dialog after its own initialisation.
  void onInitialized() override {
    ++initialized;
    FolderBrowser::onInitialized();
    if (QFileDialog* dialog = dialogWindow()) openedIn = dialog->directory().absolutePath();
  }
  void onSelectionChanged(const QString& folder) override { selections << folder; }
  // Every failed name is recorded; the answer 1 keeps the dialog open for another try, while 0
  // dismisses it and browse() reports Cancelled.
  int onValidateFailed(const QString& typed) override {
    validateFailures << typed;
    return keepOpenOnFailure ? 1 : 0;
  }

  int initialized = 0;
  QString openedIn;
  QStringList selections;
  QStringList validateFailures;
  // True by default, so a failed name leaves the dialog open unless a test switches this off.
  bool keepOpenOnFailure = true;
};

}  // namespace

// Each test drives a FolderBrowser through ModalDriver: the onFileDialog callback gets the file
// dialog while browse() waits, and acts in place of a person by typing a name or rejecting.
class FolderBrowserTest final : public QObject {
  Q_OBJECT

 private slots:
  void choosesFolder();
  void cancelLeavesNothing();
  void opensAtInitialFolder_data();
  void opensAtInitialFolder();
  void typedNameThatIsNoFolder();
  void secondBrowseForgetsFirstResult();
  void statusText();
  void rootKeepsUserBelowIt();
};

void FolderBrowserTest::choosesFolder() {
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("out/inner")));
  ModalDriver driver;
  QString title;
  QFileDialog::FileMode mode{};
  driver.onFileDialog = [&](QFileDialog& dialog) {
    title = dialog.windowTitle();
    mode = dialog.fileMode();
    // The typed name ends in a separator, which the browser must strip from the chosen path.
    typeNameAndEnter(dialog, dir.filePath(QStringLiteral("out/inner/")));
  };
  FolderBrowser browser(dir.path(), 0, nullptr);
  browser.setTitle(QStringLiteral("復号されたデータの保存先"));
  QCOMPARE(browser.browse(), BrowseResult::Chosen);
  QCOMPARE(title, QStringLiteral("復号されたデータの保存先"));
  QCOMPARE(mode, QFileDialog::Directory);
  // No trailing separator on a chosen folder.
  QCOMPARE(browser.selectedPath(), dir.filePath(QStringLiteral("out/inner")));
}

void FolderBrowserTest::cancelLeavesNothing() {
  QTemporaryDir dir;
  ModalDriver driver;
  // Rejecting must give Cancelled and leave selectedPath empty.
  driver.onFileDialog = [](QFileDialog& dialog) { dialog.reject(); };
  FolderBrowser browser(dir.path(), 0, nullptr);
  QCOMPARE(browser.browse(), BrowseResult::Cancelled);
  QVERIFY(browser.selectedPath().isEmpty());
}

// Three cases for the initial path: only an existing folder should be where the dialog opens,
// while a missing folder or a plain file must not be shown as the current directory.
void FolderBrowserTest::opensAtInitialFolder_data() {
  QTest::addColumn<QString>("initial");
  QTest::addColumn<bool>("selected");
  QTest::newRow("existing-folder") << QStringLiteral("sub") << true;
  QTest::newRow("missing-folder") << QStringLiteral("missing") << false;
  QTest::newRow("a-file") << QStringLiteral("file.txt") << false;
}

void FolderBrowserTest::opensAtInitialFolder() {
  QFETCH(QString, initial);
  QFETCH(bool, selected);
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sub")));
  QFile file(dir.filePath(QStringLiteral("file.txt")));
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.close();

  ModalDriver driver;
  QString shownDirectory;
  driver.onFileDialog = [&](QFileDialog& dialog) {
    shownDirectory = dialog.directory().absolutePath();
    dialog.reject();
  };
  // RecordingBrowser captures the initialisation count and the directory after it; the result of
  // browse() is not checked because the callback always rejects.
  RecordingBrowser browser(dir.filePath(initial), 0, nullptr);
  browser.browse();
  QCOMPARE(browser.initialized, 1);
  const QString initialPath = QDir(dir.filePath(initial)).absolutePath();
  // Equality with the initial folder must hold exactly when the row marks it as selected, both in
  // the dialog and in what the handler saw.
  QCOMPARE(shownDirectory == initialPath, selected);
  QCOMPARE(browser.openedIn == initialPath, selected);
}

void FolderBrowserTest::typedNameThatIsNoFolder() {
  QTemporaryDir dir;
  ModalDriver driver;
  int round = 0;
  bool stayedOpen = false;
  // The counter makes the callback act on the first dialog only: it types a missing name, then
  // types the real folder if the dialog is still visible.
  driver.onFileDialog = [&](QFileDialog& dialog) {
    if (round++ == 0) {
      typeNameAndEnter(dialog, dir.filePath(QStringLiteral("nothing-here")));
      stayedOpen = dialog.isVisible();
      if (stayedOpen) typeNameAndEnter(dialog, dir.path());
    }
  };
  RecordingBrowser browser(dir.path(), 0, nullptr);
  // Trace: the missing name fails, the handler answers 1, the dialog stays, the second name is the
  // temporary folder, so the result is Chosen with the cleaned path.
  QCOMPARE(browser.browse(), BrowseResult::Chosen);
  QVERIFY(stayedOpen);
  QCOMPARE(browser.validateFailures, QStringList{dir.filePath(QStringLiteral("nothing-here"))});
  QCOMPARE(browser.selectedPath(), QDir::cleanPath(dir.path()));

  // A handler that answers 0 dismisses the dialog: nothing is chosen.
  round = 0;
  browser.keepOpenOnFailure = false;
  // Now the failed name closes the dialog at once, stayedOpen turns false, no second name is
  // typed, and nothing is chosen.
  QCOMPARE(browser.browse(), BrowseResult::Cancelled);
  QVERIFY(browser.selectedPath().isEmpty());
}

// The callback reads selectedPath while the second dialog is open, proving the earlier result is
// cleared before the dialog appears and not only after it closes.
void FolderBrowserTest::secondBrowseForgetsFirstResult() {
  QTemporaryDir dir;
  ModalDriver driver;
  QString seenBefore;
  FolderBrowser browser(dir.path(), 0, nullptr);
  driver.onFileDialog = [&](QFileDialog& dialog) { typeNameAndEnter(dialog, dir.path()); };
  QCOMPARE(browser.browse(), BrowseResult::Chosen);
  QVERIFY(!browser.selectedPath().isEmpty());
  driver.onFileDialog = [&](QFileDialog& dialog) {
    seenBefore = browser.selectedPath();
    dialog.reject();
  };
  QCOMPARE(browser.browse(), BrowseResult::Cancelled);
  QVERIFY(seenBefore.isEmpty());
  QVERIFY(browser.selectedPath().isEmpty());
}

void FolderBrowserTest::statusText() {
  QTemporaryDir dir;
  ModalDriver driver;
  QString shown;
  driver.onFileDialog = [&](QFileDialog& dialog) {
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("statusText"));
    shown = label && label->isVisible() ? label->text() : QString();
    dialog.reject();
  };
  FolderBrowser browser(dir.path(), 0, nullptr);
  // A new browser has no flags; setting a status text also sets kStatusText.
  QCOMPARE(browser.flags(), 0u);
  browser.setStatusText(QStringLiteral("状態"));
  QCOMPARE(browser.flags(), FolderBrowser::kStatusText);
  browser.browse();
  QCOMPARE(shown, QStringLiteral("状態"));

  // Without the option the text is kept but not shown.
  browser.setFlags(0);
  // With the flags cleared the label is absent or hidden, so the callback stores an empty string.
  browser.browse();
  QVERIFY(shown.isEmpty());
}

// The callback moves the dialog above the root and emits directoryEntered itself, so the browser's
// handler sees the move and must put the dialog back at the root.
void FolderBrowserTest::rootKeepsUserBelowIt() {
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("root/inside")));
  ModalDriver driver;
  QString afterLeaving;
  driver.onFileDialog = [&](QFileDialog& dialog) {
    // Going up from the root brings the user back to it.
    dialog.setDirectory(dir.path());
    emit dialog.directoryEntered(dir.path());
    afterLeaving = dialog.directory().absolutePath();
    dialog.reject();
  };
  FolderBrowser browser(dir.filePath(QStringLiteral("root/inside")), 0, nullptr);
  browser.setRoot(dir.filePath(QStringLiteral("root")));
  browser.browse();
  QCOMPARE(afterLeaving, dir.filePath(QStringLiteral("root")));
}

namespace {
RegisterSuite<FolderBrowserTest> registered("FolderBrowserTest");
}

}  // namespace pel::app::testing

#include "folder_browser_test.moc"
