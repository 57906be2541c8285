// What the dialog program opens when it starts, and an archive whose stub is
// the dialog program itself.
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/archive_session.h"
#include "app/startup.h"
#include "suite_registry.h"

namespace pel::app::testing {

class StartupTest final : public QObject {
  Q_OBJECT

 private slots:
  void archiveFromArguments();
  void moreArgumentsAreAUsageError();
  void archiveWithDialogStubReadsItself();
};

// archivePathFor with no arguments falls back to the running executable, takes a single argument
// as the archive path, and gives no value for two or more.
void StartupTest::archiveFromArguments() {
  // Without arguments: the running executable itself.
  const auto own = archivePathFor({});
  QVERIFY(own.has_value());
  QCOMPARE(QString::fromStdString(*own), QCoreApplication::applicationFilePath());

  const char* one[] = {"/somewhere/archive.exe"};
  QCOMPARE(archivePathFor(one), std::optional<std::string>("/somewhere/archive.exe"));

  const char* two[] = {"a.exe", "b.exe"};
  QVERIFY(!archivePathFor(two).has_value());
}

void StartupTest::moreArgumentsAreAUsageError() {
  QProcess gui;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Makes the offscreen platform plugin run the GUI process, so it can start without a display.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  gui.setProcessEnvironment(env);
  gui.start(QStringLiteral(PEL_GUI_PATH), {QStringLiteral("a.exe"), QStringLiteral("b.exe")});
  QVERIFY(gui.waitForFinished(60000));
  QCOMPARE(gui.exitStatus(), QProcess::NormalExit);
  // The test expects two archive arguments to end normally with exit code 64, and with the usage
  // line on standard error.
  QCOMPARE(gui.exitCode(), 64);
  QVERIFY(gui.readAllStandardError().contains("usage: pelmarine-gui [archive]"));
}

// Uses the command-line tool to pack a file behind the whole GUI executable as stub, then opens
// the result the way the dialog opens its own file.
void StartupTest::archiveWithDialogStubReadsItself() {
  QTemporaryDir dir;
  // The non-ASCII name must come back unchanged in the encrypted-file list of the info text.
  QFile content(dir.filePath(QStringLiteral("中身.txt")));
  QVERIFY(content.open(QIODevice::WriteOnly));
  content.write("inside the stub archive\n");
  content.close();
  const QString archive = dir.filePath(QStringLiteral("self.exe"));

  QProcess create;
  create.start(QStringLiteral(PEL_CLI_PATH),
               {QStringLiteral("create"), QStringLiteral("--stub"), QStringLiteral(PEL_GUI_PATH),
                QStringLiteral("--key"), QStringLiteral("k"), QStringLiteral("-o"), archive,
                content.fileName()});
  QVERIFY(create.waitForFinished(60000));
  QCOMPARE(create.exitCode(), 0);

  // The archive begins with the whole dialog program.
  QFile gui(QStringLiteral(PEL_GUI_PATH)), made(archive);
  QVERIFY(gui.open(QIODevice::ReadOnly) && made.open(QIODevice::ReadOnly));
  const QByteArray program = gui.readAll();
  QVERIFY(made.size() > program.size());
  // The archive is longer than the program and its first program.size() bytes are identical to it.
  QVERIFY(made.read(program.size()) == program);

  // Opened as the program opens its own file.
  ArchiveSession session(QFile::encodeName(archive).toStdString());
  const InfoText info = session.composeInfoText();
  QVERIFY(info.ok);
  QVERIFY(info.text.endsWith(QStringLiteral("暗号化されているファイル一覧：\n中身.txt\n")));
  // programFolder is the folder holding the archive, with a trailing slash.
  QCOMPARE(session.programFolder(), dir.path() + u'/');
}

namespace {
// Adding to suites() during static initialisation lets test_main find this suite by the name
// "StartupTest".
RegisterSuite<StartupTest> registered("StartupTest");
}

}  // namespace pel::app::testing

#include "startup_test.moc"
