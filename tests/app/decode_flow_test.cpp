// Decoding through the dialogs end to end: archives made by the project's
// writers, the key and the folder chosen in the main dialog, the job run under
// the progress dialog, every question and result box answered by the test.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "app/archive_session.h"
#include "app/main_dialog.h"
#include "app/progress_dialog.h"
#include "dialog_helpers.h"
#include "modal_driver.h"
#include "sample_archive.h"
#include "suite_registry.h"

namespace pel::app::testing {
namespace {

// Drives MainDialog end to end under a ModalDriver that records and answers every message box and
// collects the progress dialog's lines. Archive writes a two-entry sample into a temporary folder.
// Run fills the dialog by keyboard and starts the job as a user would, so each Run returns only
// after the job and its boxes are done or the dialog has refused. The tests then compare the
// boxes, the progress lines and the written files, covering success with and without the checksum
// pass, bad keys, destination and overwrite handling, split volumes, and progress while a large
// entry unpacks.
const QString kCaption = QStringLiteral("Pelmarine自己復号");
// Caption of the boxes shown when the main dialog refuses its entries before any job starts.
const QString kErrorCaption = QStringLiteral("Pelmarineエラー");

// A missing or unreadable file gives an empty array, so a check that expects content also catches
// a file that was never written.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A folder with an archive "sample.exe" of two files, the key "鍵key".
struct Archive {
  // error stays empty when the sample was written, and every test checks it first. The path goes
  // through QFile::encodeName so the writer gets native bytes.
  Archive() {
    SampleArchive sample;
    sample.key = "鍵key";
    // The second entry's backslash must turn into a subfolder "sub", and its 70000 bytes make it
    // larger than the first.
    sample.files = {{"a.txt", "first file\n"}, {"sub\\b.txt", std::string(70000, 'b')}};
    error = writeSampleArchive(QFile::encodeName(path()).toStdString(), sample);
  }
  QString path() const { return dir.filePath(QStringLiteral("sample.exe")); }
  // Ends in "/" so that names such as "blocker" can be appended directly.
  QString folder() const { return dir.path() + u'/'; }

  QTemporaryDir dir;
  std::string error;
};

// How the user starts the job once the boxes are filled.
enum class StartBy { DecodeClick, EnterInKeyBox, EnterInFolderBox };

// Fills the main dialog and presses Decode; returns when the dialog is closed
// or stays open after a refusal.
struct Run {
  // keySource is the combo index, picked by keyboard. These tests use 0 with a typed key, 1 with a
  // key file, and 2 with the product ID, which needs no typing. The destination box is first
  // cleared by select-all and Delete.
  Run(const QString& archive, const QString& destination, const QString& key, int keySource = 0,
      StartBy start = StartBy::DecodeClick)
      : session(QFile::encodeName(archive).toStdString()), dialog(session) {
    showExposed(&dialog);
    auto* destinationEdit = control<QLineEdit>(&dialog, kDestinationEdit);
    destinationEdit->selectAll();
    destinationEdit->setFocus();
    QTest::keyClick(destinationEdit, Qt::Key_Delete);
    typeText(destinationEdit, destination);
    pickWithKeyboard(control<QComboBox>(&dialog, kKeySourceCombo), keySource);
    if (keySource != 2) {
      control<QLineEdit>(&dialog, kKeyEdit)->setFocus();
      typeText(control<QLineEdit>(&dialog, kKeyEdit), key);
    }
    // Each way of starting runs the job modally inside this constructor.
    switch (start) {
      case StartBy::DecodeClick:
        QTest::mouseClick(control<QPushButton>(&dialog, kDecodeButton), Qt::LeftButton);
        break;
      case StartBy::EnterInKeyBox:
        control<QLineEdit>(&dialog, kKeyEdit)->setFocus();
        QTest::keyClick(control<QLineEdit>(&dialog, kKeyEdit), Qt::Key_Return);
        break;
      case StartBy::EnterInFolderBox:
        destinationEdit->setFocus();
        // Key_Enter here and Key_Return in the key box, so both keys are covered.
        QTest::keyClick(destinationEdit, Qt::Key_Enter);
        break;
    }
  }
  // Declared before dialog because members are built in declaration order and MainDialog is given
  // this session in the initializer list.
  ArchiveSession session;
  MainDialog dialog;
};

// Also requires the plain-text format for every compared box.
void compareBox(const SeenBox& box, const QString& caption, const QString& text,
                QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
  QCOMPARE(box.caption, caption);
  QCOMPARE(box.text, text);
  QCOMPARE(box.icon, icon);
  QCOMPARE(box.buttons, buttons);
  QCOMPARE(box.format, Qt::PlainText);
}

}  // namespace

class DecodeFlowTest final : public QObject {
  Q_OBJECT

 private slots:
  void finishedWithChecksumPass();
  void finishedWithoutChecksumPass();
  void failedWithWrongKey();
  void failedWithEmptyKeyFile();
  void unwritableDestinationShowsWhy();
  void relativeKeyFileIsBesideTheArchive();
  void declinedAtOverwriteQuestion();
  void overwriteConfirmed();
  void productIdKey();
  void continuationVolumesBesideTheArchive();
  void relativeDestinationIsCreated();
  void destinationRefused_data();
  void destinationRefused();
  void keyOutsideCodePageRefused();
  void enterStartsDecode_data();
  void enterStartsDecode();
  void largeEntryMovesWhileUnpacked();
};

void DecodeFlowTest::finishedWithChecksumPass() {
  Archive archive;
  QCOMPARE(archive.error, std::string());
  // A non-ASCII folder that does not exist yet; the job makes it.
  const QString out = archive.dir.filePath(QStringLiteral("出力先"));
  ModalDriver driver;
  // The driver's default answers accept the checksum question, as the CRC lines below show.
  Run run(archive.path(), out, QStringLiteral("鍵key"));

  QVERIFY(!run.dialog.isVisible());
  QCOMPARE(run.dialog.result(), 0);
  QCOMPARE(driver.progressDialogsSeen(), 1);
  // Two boxes: the checksum question, then the result.
  QCOMPARE(driver.boxes().size(), size_t(2));
  compareBox(driver.boxes()[0], kCaption, QStringLiteral("ファイルのCRCチェックをしますか？"),
             QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
  compareBox(driver.boxes()[1], kCaption, QStringLiteral("Decode終了"), QMessageBox::Information,
             QMessageBox::Ok);
  // Each box appeared while the progress dialog's close control was disabled.
  for (const SeenBox& box : driver.boxes()) QVERIFY(!box.progressCloseEnabled);

  // The full log in order: key, overwrite survey, information, self-check with one line per
  // volume, each entry's name, then the checksum pass with one line per entry.
  const QStringList expected{QStringLiteral("解除キーを作製中"),
                             QStringLiteral("ファイルの上書き調査"),
                             QStringLiteral("ファイルの情報を取得中"),
                             QStringLiteral("自己ファイルエラーチェック"),
                             QStringLiteral("○sample.exe"),
                             QStringLiteral("Decode開始"),
                             QStringLiteral("a.txt"),
                             QStringLiteral("sub\\b.txt"),
                             QStringLiteral("CRCチェック開始"),
                             QStringLiteral("○a.txt"),
                             QStringLiteral("○sub\\b.txt"),
                             QStringLiteral("全ファイル正常"),
                             QStringLiteral("Decode完了")};
  QCOMPARE(driver.progressLines(), expected);
  // The last line stays selected, so the list follows the newest line.
  QCOMPARE(driver.progressSelectedRow(), int(expected.size()) - 1);

  QCOMPARE(readAll(out + QStringLiteral("/a.txt")), QByteArray("first file\n"));
  QCOMPARE(readAll(out + QStringLiteral("/sub/b.txt")), QByteArray(70000, 'b'));
}

void DecodeFlowTest::finishedWithoutChecksumPass() {
  Archive archive;
  QCOMPARE(archive.error, std::string());
  const QString out = archive.dir.filePath(QStringLiteral("out"));
  ModalDriver driver;
  // Answers No to any box with a No button (here the checksum question) and Ok to the rest.
  driver.answerBox = [](const SeenBox& box) {
    return box.buttons & QMessageBox::No ? QMessageBox::No : QMessageBox::Ok;
  };
  Run run(archive.path(), out, QStringLiteral("鍵key"));
  QVERIFY(!run.dialog.isVisible());
  QCOMPARE(driver.boxes().size(), size_t(2));
  QCOMPARE(driver.boxes()[1].text, QStringLiteral("Decode終了"));
  const QStringList lines = driver.progressLines();
  QVERIFY(lines.size() >= 2);
  // "Decode完了" follows the last entry's name directly.
  QCOMPARE(lines.mid(lines.size() - 2),
           (QStringList{QStringLiteral("sub\\b.txt"), QStringLiteral("Decode完了")}));
  QCOMPARE(readAll(out + QStringLiteral("/a.txt")), QByteArray("first file\n"));
}

void DecodeFlowTest::failedWithWrongKey() {
  Archive archive;
  QCOMPARE(archive.error, std::string());
  const QString out = archive.dir.filePath(QStringLiteral("out"));
  ModalDriver driver;
  // The key differs from the archive's only in letter case, and that alone is refused before
  // anything is written.
  Run run(archive.path(), out, QStringLiteral("鍵KEY"));
  QVERIFY(!run.dialog.isVisible());
  QCOMPARE(driver.boxes().size(), size_t(1));
  compareBox(driver.boxes()[0], kCaption, QStringLiteral("Decode失敗"), QMessageBox::Warning,
             QMessageBox::Ok);
  QCOMPARE(driver.progressLines(),
           (QStringList{QStringLiteral("解除キーを作製中"), QStringLiteral("不正な解除キーと判断"),
                        QStringLiteral("処理を中断")}));
  QVERIFY(!QFile::exists(out + QStringLiteral("/a.txt")));
}

// An absolute destination is made when the first file is written: one that
// cannot be made fails the job with "ファイルエラー3", and the result box says
// why under its text.
void DecodeFlowTest::unwritableDestinationShowsWhy() {
  Archive archive;
  QCOMPARE(archive.error, std::string());
  // A regular file named blocker makes "blocker/out" impossible to create. The absolute
  // destination is still accepted, so the failure comes only when the first entry is written.
  QFile blocker(archive.folder() + QStringLiteral("blocker"));
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  ModalDriver driver;
  Run run(archive.path(), archive.folder() + QStringLiteral("blocker/out"),
          QStringLiteral("鍵key"));
  QCOMPARE(driver.boxes().size(), size_t(1));
  compareBox(driver.boxes()[0], kCaption, QStringLiteral("Decode失敗"), QMessageBox::Warning,
             QMessageBox::Ok);
  // The informative text gives the entry's index and name, the step that failed, and the system
  // message for ENOTDIR.
  QCOMPARE(driver.boxes()[0].informativeText,
           QStringLiteral("entry 1 (a.txt): cannot make or open its folder: Not a directory"));
  QCOMPARE(driver.boxes()[0].informativeFormat, Qt::PlainText);
  const QStringList lines = driver.progressLines();
  QCOMPARE(lines.mid(lines.size() - 3),
           (QStringList{QStringLiteral("Decode開始"), QStringLiteral("ファイルエラー3"),
                        QStringLiteral("処理を中断")}));
}

void DecodeFlowTest::failedWithEmptyKeyFile() {
  Archive archive;
  QCOMPARE(archive.error, std::string());
  ModalDriver driver;
  // Index 1 with no text given, which fails while the key is being made.
  Run run(archive.path(), archive.dir.filePath(QStringLiteral("out")), QString(), 1);
  QCOMPARE(driver.boxes().size(), size_t(1));
  QCOMPARE(driver.boxes()[0].text, QStringLiteral("Decode失敗"));
  QCOMPARE(driver.progressLines(),
           (QStringList{QStringLiteral("解除キーを作製中"), QStringLiteral("解除キーの作製に失敗"),
                        QStringLiteral("処理を中断")}));
}

// A key file typed without a folder is the one beside the archive, not one
// in the process's current folder.
void DecodeFlowTest::relativeKeyFileIsBesideTheArchive() {
  QTemporaryDir dir, elsewhere;
  // True only when the whole contents were written.
  auto writeKey = [](const QString& path, const QByteArray& contents) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
  };
  const QString keyPath = dir.filePath(QStringLiteral("key.dat"));
  QVERIFY(writeKey(keyPath, "the key beside the archive"));
  QVERIFY(writeKey(elsewhere.filePath(QStringLiteral("key.dat")), "another key.dat"));
  SampleArchive sample;
  // The archive is keyed by this file, named by its absolute path when the archive is written.
  sample.keyFile = QFile::encodeName(keyPath).toStdString();
  sample.files = {{"a.txt", "first file\n"}};
  const QString archive = dir.filePath(QStringLiteral("sample.exe"));
  QCOMPARE(writeSampleArchive(QFile::encodeName(archive).toStdString(), sample), std::string());

  const QString saved = QDir::currentPath();
  // The current folder holds a different key.dat, which would fail the key if it were read.
  QVERIFY(QDir::setCurrent(elsewhere.path()));
  const QString out = dir.filePath(QStringLiteral("out"));
  ModalDriver driver;
  driver.answerBox = [](const SeenBox& box) {
    return box.buttons & QMessageBox::No ? QMessageBox::No : QMessageBox::Ok;
  };
  { Run run(archive, out, QStringLiteral("key.dat"), 1); }
  QDir::setCurrent(saved);
  QCOMPARE(driver.progressLines().mid(0, 2), (QStringList{QStringLiteral("解除キーを作製中"),
                                                          QStringLiteral("ファイルの上書き調査")}));
  QCOMPARE(driver.boxes().back().text, QStringLiteral("Decode終了"));
  QCOMPARE(readAll(out + QStringLiteral("/a.txt")), QByteArray("first file\n"));
}

void DecodeFlowTest::declinedAtOverwriteQuestion() {
  Archive archive;
  QCOMPARE(archive.error, std::string());
  const QString out = archive.dir.filePath(QStringLiteral("out"));
  QVERIFY(QDir().mkpath(out));
  QFile existing(out + QStringLiteral("/a.txt"));
  QVERIFY(existing.open(QIODevice::WriteOnly));
  existing.write("keep me");
  existing.close();

  ModalDriver driver;
  // Cancel on the overwrite question, Ok on everything else.
  driver.answerBox = [](const SeenBox& box) {
    return box.buttons & QMessageBox::Cancel ? QMessageBox::Cancel : QMessageBox::Ok;
  };
  Run run(archive.path(), out, QStringLiteral("鍵key"));
  QVERIFY(!run.dialog.isVisible());
  QCOMPARE(driver.boxes().size(), size_t(2));
  // The question names the folder with a trailing "/", then lists each existing file's full path
  // on its own line.
  compareBox(driver.boxes()[0], kCaption,
             QStringLiteral("指定された「") + out +
                 QStringLiteral("/」内には既に以下のファイルが存在します。\n"
                                "上書きしてもよろしいですか？\n\n") +
                 out + QStringLiteral("/a.txt\n"),
             QMessageBox::NoIcon, QMessageBox::Ok | QMessageBox::Cancel);
  compareBox(driver.boxes()[1], kCaption, QStringLiteral("Decode中断"), QMessageBox::Information,
             QMessageBox::Ok);
  // The job stops right after the overwrite survey, so neither entry is written.
  QCOMPARE(driver.progressLines().last(), QStringLiteral("ファイルの上書き調査"));
  QCOMPARE(readAll(out + QStringLiteral("/a.txt")), QByteArray("keep me"));
  QVERIFY(!QFile::exists(out + QStringLiteral("/sub/b.txt")));
}

void DecodeFlowTest::overwriteConfirmed() {
  Archive archive;
  QCOMPARE(archive.error, std::string());
  const QString out = archive.dir.filePath(QStringLiteral("out"));
  QVERIFY(QDir().mkpath(out));
  QFile existing(out + QStringLiteral("/a.txt"));
  QVERIFY(existing.open(QIODevice::WriteOnly));
  existing.write("old");
  existing.close();

  ModalDriver driver;
  Run run(archive.path(), out, QStringLiteral("鍵key"));
  // Three boxes: the overwrite question, the checksum question, the result.
  QCOMPARE(driver.boxes().size(), size_t(3));
  QCOMPARE(driver.boxes()[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
  QCOMPARE(driver.boxes()[2].text, QStringLiteral("Decode終了"));
  QCOMPARE(readAll(out + QStringLiteral("/a.txt")), QByteArray("first file\n"));
}

void DecodeFlowTest::productIdKey() {
  QTemporaryDir dir, prefix;
  SampleArchive sample;
  sample.key = "ProductID:55274-640-1234567-23456";
  sample.files = {{"id.txt", "by product id"}};
  const QString path = dir.filePath(QStringLiteral("id.exe"));
  QCOMPARE(writeSampleArchive(QFile::encodeName(path).toStdString(), sample), std::string());
  QFile reg(prefix.filePath(QStringLiteral("system.reg")));
  QVERIFY(reg.open(QIODevice::WriteOnly));
  // Sets WINEPREFIX to the folder holding this system.reg, whose product ID matches the archive's
  // key.
  reg.write(systemRegWithProductId("55274-640-1234567-23456"));
  reg.close();
  ScopedEnv env("WINEPREFIX", QFile::encodeName(prefix.path()));

  ModalDriver driver;
  const QString out = dir.filePath(QStringLiteral("out"));
  // Index 2 types no key; the key comes from the product ID found under WINEPREFIX.
  Run run(path, out, QString(), 2);
  QCOMPARE(driver.boxes().size(), size_t(2));
  QCOMPARE(driver.boxes()[1].text, QStringLiteral("Decode終了"));
  QCOMPARE(readAll(out + QStringLiteral("/id.txt")), QByteArray("by product id"));
}

void DecodeFlowTest::continuationVolumesBesideTheArchive() {
  QTemporaryDir dir;
  SampleArchive sample;
  sample.key = "vol";
  // Bytes that do not compress, so the stream spans several volumes.
  std::string big(150000, '\0');
  // A fixed seed yields the same bytes, and so the same archive, on every run; each byte is the
  // state's top eight bits.
  uint32_t state = 12345;
  for (char& c : big) {
    state = state * 1103515245u + 12345u;
    c = char(state >> 24);
  }
  sample.files = {{"big.txt", big}, {"small.txt", "small"}};
  // 40000-byte volumes for 150000 incompressible bytes force at least two continuation files
  // matching "split.exe.*".
  sample.volumeSize = 40000;
  const QString path = dir.filePath(QStringLiteral("split.exe"));
  QCOMPARE(writeSampleArchive(QFile::encodeName(path).toStdString(), sample), std::string());
  QStringList volumeLines;
  const QStringList volumes =
      QDir(dir.path()).entryList({QStringLiteral("split.exe.*")}, QDir::Files, QDir::Name);
  QVERIFY(volumes.size() >= 2);
  for (const QString& name : volumes) volumeLines << QStringLiteral("○") + name;
  volumeLines << QStringLiteral("○split.exe");

  ModalDriver driver;
  const QString out = dir.filePath(QStringLiteral("out"));
  Run run(path, out, QStringLiteral("vol"));
  QCOMPARE(driver.boxes().size(), size_t(2));
  QCOMPARE(driver.boxes()[1].text, QStringLiteral("Decode終了"));
  const QStringList lines = driver.progressLines();
  const qsizetype check = lines.indexOf(QStringLiteral("自己ファイルエラーチェック"));
  QVERIFY(check >= 0);
  QCOMPARE(lines.mid(check + 1, volumeLines.size()), volumeLines);
  QCOMPARE(readAll(out + QStringLiteral("/big.txt")), QByteArray::fromStdString(big));
  QCOMPARE(readAll(out + QStringLiteral("/small.txt")), QByteArray("small"));
}

void DecodeFlowTest::relativeDestinationIsCreated() {
  Archive archive;
  QCOMPARE(archive.error, std::string());
  ModalDriver driver;
  // A relative folder is taken from the archive's folder and made at once.
  Run run(archive.path(), QStringLiteral("rel/deeper"), QStringLiteral("鍵key"));
  // The destination is accepted, so exactly one job runs.
  QCOMPARE(driver.progressDialogsSeen(), 1);
  QCOMPARE(readAll(archive.folder() + QStringLiteral("rel/deeper/a.txt")),
           QByteArray("first file\n"));
}

void DecodeFlowTest::destinationRefused_data() {
  QTest::addColumn<QString>("destination");  // relative to the archive's folder
  // Both rows are refused before any job starts: a folder under a regular file, and no folder at
  // all.
  QTest::newRow("under-a-file") << QStringLiteral("blocker/out");
  QTest::newRow("empty") << QString();
}

void DecodeFlowTest::destinationRefused() {
  QFETCH(QString, destination);
  Archive archive;
  QCOMPARE(archive.error, std::string());
  QFile blocker(archive.folder() + QStringLiteral("blocker"));
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  ModalDriver driver;
  // Relative destinations are made before the job starts, so a failure shows the error caption and
  // no progress dialog, unlike the absolute path in unwritableDestinationShowsWhy.
  Run run(archive.path(), destination, QStringLiteral("鍵key"));
  // The message, and the dialog stays with its entries as they were.
  QCOMPARE(driver.boxes().size(), size_t(1));
  compareBox(driver.boxes()[0], kErrorCaption, QStringLiteral("出力先フォルダの作製失敗"),
             QMessageBox::Warning, QMessageBox::Ok);
  QCOMPARE(driver.progressDialogsSeen(), 0);
  QVERIFY(run.dialog.isVisible());
  // The typed entries remain, for the user to correct.
  QCOMPARE(control<QLineEdit>(&run.dialog, kDestinationEdit)->text(), destination);
  QCOMPARE(control<QLineEdit>(&run.dialog, kKeyEdit)->text(), QStringLiteral("鍵key"));
  // The refusal leaves the dialog open, so the test closes it.
  run.dialog.done(0);
}

void DecodeFlowTest::keyOutsideCodePageRefused() {
  Archive archive;
  QCOMPARE(archive.error, std::string());
  ModalDriver driver;
  // U+00E9 and U+1F511 have no code page 932 form: the key is refused before
  // anything is made, never hashed in another encoding.
  Run run(archive.path(), QStringLiteral("never"), QStringLiteral("clé🔑"));
  QCOMPARE(driver.boxes().size(), size_t(1));
  QCOMPARE(driver.boxes()[0].caption, kErrorCaption);
  QCOMPARE(driver.boxes()[0].icon, QMessageBox::Warning);
  QCOMPARE(driver.boxes()[0].text,
           QStringLiteral("解除キーにシフトJISで表せない文字が含まれています"));
  QCOMPARE(driver.progressDialogsSeen(), 0);
  QVERIFY(run.dialog.isVisible());
  // The refusal comes before the destination would be made.
  QVERIFY(!QFileInfo::exists(archive.folder() + QStringLiteral("never")));
  run.dialog.done(0);
}

void DecodeFlowTest::enterStartsDecode_data() {
  QTest::addColumn<StartBy>("start");
  QTest::newRow("key-box") << StartBy::EnterInKeyBox;
  QTest::newRow("folder-box") << StartBy::EnterInFolderBox;
}

void DecodeFlowTest::enterStartsDecode() {
  QFETCH(StartBy, start);
  Archive archive;
  QCOMPARE(archive.error, std::string());
  const QString out = archive.dir.filePath(QStringLiteral("out"));
  ModalDriver driver;
  // Starts with Enter in the given box instead of the Decode button.
  Run run(archive.path(), out, QStringLiteral("鍵key"), 0, start);
  QCOMPARE(driver.progressDialogsSeen(), 1);
  QVERIFY(!run.dialog.isVisible());
  QCOMPARE(readAll(out + QStringLiteral("/a.txt")), QByteArray("first file\n"));
}

namespace {

// Passes everything on to the progress dialog and looks at it whenever the
// job reports the progress of an entry of `entrySize` bytes while its content
// is being unpacked: past its deciphered piece, with the entry not yet in
// place at `finalPath`.
class UnpackWatcher final : public decode::JobWindow, public QObject {
 public:
  // Filters the progress list viewport's events to count its repaints.
  UnpackWatcher(ProgressDialog& dialog, const QString& finalPath, uint64_t entrySize)
      : dialog_(dialog),
        finalPath_(finalPath),
        entrySize_(entrySize),
        list_(control<QListWidget>(&dialog, kProgressList)) {
    list_->viewport()->installEventFilter(this);
  }

  // Each JobWindow call is forwarded unchanged; only entryProgress also observes.
  void addLine(std::string_view line) override { dialog_.addLine(line); }
  void pumpMessages() override { dialog_.pumpMessages(); }
  bool askOverwrite(std::string_view q) override { return dialog_.askOverwrite(q); }
  bool askChecksumPass() override { return dialog_.askChecksumPass(); }
  void flash() override { dialog_.flash(); }
  void pumpDuringWork() override { dialog_.pumpDuringWork(); }
  void entryProgress(std::string_view name, uint64_t done, uint64_t total) override {
    // A report counts as unpacking when done lies strictly inside total's last entrySize bytes and
    // the final file is not there yet. With entrySize 3145728 and a total of 6291456, done 3145729
    // counts, but 3145728 and 6291456 do not.
    const bool unpacking = total >= entrySize_ && done > total - entrySize_ && done < total &&
                           !QFile::exists(finalPath_);
    if (unpacking) {
      ++unpackReports;
      // However fast the machine, let the dialog's interval pass once.
      if (unpackReports == 1) QThread::msleep(ProgressDialog::kWorkPumpIntervalMs + 10);
    }
    // Counts taken before forwarding show whether this report made the dialog repaint or add a
    // row.
    const int paintsBefore = paints_;
    const int rowsBefore = list_->count();
    dialog_.entryProgress(name, done, total);
    if (unpacking && paints_ > paintsBefore) {
      ++repaintsWhileUnpacking;
      // The newest row holds the entry's line with its percentage.
      shownWhileUnpacking = list_->item(list_->count() - 1)->text();
      // Deciphering and unpacking run together: the entry's row may first
      // appear at this repaint, and from then on it is redrawn in place.
      rowsStayed = rowsStayed && (repaintsWhileUnpacking == 1 || list_->count() == rowsBefore);
    }
  }

  int unpackReports = 0;
  int repaintsWhileUnpacking = 0;
  QString shownWhileUnpacking;
  bool rowsStayed = true;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // Returns false, so the event still reaches the viewport and the list paints.
    if (event->type() == QEvent::Paint) ++paints_;
    return false;
  }

 private:
  ProgressDialog& dialog_;
  QString finalPath_;
  uint64_t entrySize_;
  QListWidget* list_;
  int paints_ = 0;
};

}  // namespace

void DecodeFlowTest::largeEntryMovesWhileUnpacked() {
  QTemporaryDir dir;
  SampleArchive sample;
  sample.key = "k";
  // Bytes that do not compress: 3 MiB, about a hundred cabinet blocks.
  std::string big(3 << 20, '\0');
  uint32_t state = 99;
  for (char& c : big) {
    state = state * 1103515245u + 12345u;
    c = char(state >> 24);
  }
  sample.files = {{"data.bin", big}};
  const QString path = dir.filePath(QStringLiteral("large.exe"));
  QCOMPARE(writeSampleArchive(QFile::encodeName(path).toStdString(), sample), std::string());

  ArchiveSession session(QFile::encodeName(path).toStdString());
  QVERIFY(session.composeInfoText().ok);
  QVERIFY(session.prepareDestination(dir.filePath(QStringLiteral("out"))));
  session.setKey(crypto::Key{KeySource::Text, "k"});
  // Read only after prepareDestination; the concatenation needs destinationFolder to end in a
  // separator.
  const QString finalPath = session.destinationFolder() + QStringLiteral("data.bin");
  std::unique_ptr<UnpackWatcher> watcher;
  // The job needs the dialog, whose address exists only once it is built; self is filled before
  // exec, which is when the job runs.
  ProgressDialog* self = nullptr;
  ProgressDialog dialog(
      [&](decode::JobWindow&) {
        // Made inside the job so that it wraps the dialog's window calls; the unique_ptr keeps it
        // for the checks after exec.
        watcher = std::make_unique<UnpackWatcher>(*self, finalPath, big.size());
        return session.runDecode(*watcher);
      },
      nullptr);
  self = &dialog;
  ModalDriver driver;
  dialog.exec();

  QCOMPARE(dialog.result(), decode::DecodeResult::Finished);
  QVERIFY(watcher);
  // The unpacking reports its progress as it writes, block by block ...
  QVERIFY2(watcher->unpackReports >= int(big.size() / 32768) - 1,
           qPrintable(QString::number(watcher->unpackReports)));
  // ... and the list repaints meanwhile, with the entry's line showing it.
  QVERIFY(watcher->repaintsWhileUnpacking > 0);
  // The line shown while unpacking is the entry's name with a percentage, such as "data.bin 42%".
  QVERIFY2(QRegularExpression(QStringLiteral("^data\\.bin \\d+%$"))
               .match(watcher->shownWhileUnpacking)
               .hasMatch(),
           qPrintable(watcher->shownWhileUnpacking));
  QVERIFY(watcher->rowsStayed);
  // What stays is exactly the job's lines.
  QCOMPARE(driver.progressLines(),
           (QStringList{QStringLiteral("解除キーを作製中"), QStringLiteral("ファイルの上書き調査"),
                        QStringLiteral("ファイルの情報を取得中"),
                        QStringLiteral("自己ファイルエラーチェック"), QStringLiteral("○large.exe"),
                        QStringLiteral("Decode開始"), QStringLiteral("data.bin"),
                        QStringLiteral("CRCチェック開始"), QStringLiteral("○data.bin"),
                        QStringLiteral("全ファイル正常"), QStringLiteral("Decode完了")}));
  QCOMPARE(readAll(session.destinationFolder() + QStringLiteral("data.bin")),
           QByteArray::fromStdString(big));
}

namespace {
// Registers the suite with the test runner under this name.
RegisterSuite<DecodeFlowTest> registered("DecodeFlowTest");
}

}  // namespace pel::app::testing

#include "decode_flow_test.moc"
