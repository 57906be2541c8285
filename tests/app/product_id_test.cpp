// The product identifier read from a Wine prefix's system.reg.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/product_id.h"
#include "suite_registry.h"

namespace pel::app::testing {
namespace {

// Header lines that withHead puts before each body. The empty-file row is the only content written
// without them.
const char kHead[] =
    "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
// Section lines for the two keys the reader looks for, with backslashes doubled as the file stores
// them.
const char kNt[] = "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1700000000\n";
const char k95[] = "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 1700000000\n";

QByteArray withHead(const QByteArray& body) {
  return QByteArray(kHead) + body;
}

}  // namespace

class ProductIdTest final : public QObject {
  Q_OBJECT

 private slots:
  void readsFromFile_data();
  void readsFromFile();
  void missingFileCannotOpenKey();
  void overlongLineIsSkipped();
  void prefixFromEnvironment();
};

// Each row gives the file's bytes, whether reading succeeds and the text returned. On success the
// text is the value after "ProductID:". Otherwise it is cannotOpen when no wanted key section is
// found, and cannotRead when a key is found but its value is missing or cannot be used.
void ProductIdTest::readsFromFile_data() {
  QTest::addColumn<QByteArray>("contents");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<QString>("text");

  const QString cannotOpen = QStringLiteral("レジストリキーが開けません");
  const QString cannotRead = QStringLiteral("プロダクトIDを取得できません");

  QTest::newRow("nt-key") << withHead(QByteArray(kNt) +
                                      "#time=1d9\n\"CurrentVersion\"=\"6.1\"\n"
                                      "\"ProductId\"=\"12345-OEM-0000001-00001\"\n\n")
                          << true << QStringLiteral("ProductID:12345-OEM-0000001-00001");
  QTest::newRow("95-key-when-no-nt-key")
      << withHead(QByteArray(k95) + "\"ProductId\"=\"55555-111-2222222-33333\"\n") << true
      << QStringLiteral("ProductID:55555-111-2222222-33333");
  QTest::newRow("nt-key-wins-over-95-key")
      << withHead(QByteArray(k95) + "\"ProductId\"=\"from-95\"\n\n" + kNt +
                  "\"ProductId\"=\"from-nt\"\n")
      << true << QStringLiteral("ProductID:from-nt");
  // The NT key is chosen because its section exists, not because it holds the value. Its missing
  // ProductId therefore fails the read, even though the 95 key has one.
  QTest::newRow("nt-key-without-value-does-not-fall-back")
      << withHead(QByteArray(kNt) + "\"CurrentVersion\"=\"6.1\"\n\n" + k95 +
                  "\"ProductId\"=\"from-95\"\n")
      << false << cannotRead;
  // Both the section path and the value name match without regard to case.
  QTest::newRow("names-ignore-case")
      << withHead(
             "[SOFTWARE\\\\microsoft\\\\WINDOWS NT\\\\currentversion] 1\n"
             "\"PRODUCTID\"=\"abc\"\n")
      << true << QStringLiteral("ProductID:abc");
  // In the file the value is a\\b\"c\x3042d. The two escapes give a backslash and a quote, and \x
  // takes 3042 as the character U+3042. The following d stays text even though d is a hex digit.
  QTest::newRow("escapes") << withHead(QByteArray(kNt) + "\"ProductId\"=\"a\\\\b\\\"c\\x3042d\"\n")
                           << true << QStringLiteral("ProductID:a\\b\"cあd");
  // A str(2): value is read like a plain quoted string.
  QTest::newRow("expandable-string") << withHead(QByteArray(kNt) + "\"ProductId\"=str(2):\"x-1\"\n")
                                     << true << QStringLiteral("ProductID:x-1");
  QTest::newRow("number-is-not-readable")
      << withHead(QByteArray(kNt) + "\"ProductId\"=dword:00000001\n") << false << cannotRead;
  QTest::newRow("binary-is-not-readable")
      << withHead(QByteArray(kNt) + "\"ProductId\"=hex:41,42\n") << false << cannotRead;
  QTest::newRow("unclosed-string")
      << withHead(QByteArray(kNt) + "\"ProductId\"=\"abc\n") << false << cannotRead;
  // A ProductId under a subkey of the NT key does not count as the NT key's own value.
  QTest::newRow("value-of-a-subkey-is-not-taken")
      << withHead(QByteArray(kNt) + "\"CurrentVersion\"=\"6.1\"\n\n" +
                  "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\Sub] 1\n"
                  "\"ProductId\"=\"sub\"\n")
      << false << cannotRead;
  QTest::newRow("no-key") << withHead("[Software\\\\Other] 1\n\"ProductId\"=\"x\"\n") << false
                          << cannotOpen;
  QTest::newRow("empty-file") << QByteArray() << false << cannotOpen;
  // U+0100 has no encoding in code page 932, so the value is refused.
  QTest::newRow("not-in-cp932") << withHead(QByteArray(kNt) + "\"ProductId\"=\"\\x0100\"\n")
                                << false << cannotRead;
  // The limit is on the value's length in code page 932 bytes: 259 single-byte characters are
  // read, 260 are not.
  QTest::newRow("259-bytes-fit") << withHead(QByteArray(kNt) + "\"ProductId\"=\"" +
                                             QByteArray(259, 'x') + "\"\n")
                                 << true << QStringLiteral("ProductID:") + QString(259, u'x');
  QTest::newRow("260-bytes-do-not-fit")
      << withHead(QByteArray(kNt) + "\"ProductId\"=\"" + QByteArray(260, 'x') + "\"\n") << false
      << cannotRead;
  // Two bytes per character in code page 932: 130 characters are 260 bytes.
  QTest::newRow("260-cp932-bytes-do-not-fit")
      << withHead(QByteArray(kNt) + "\"ProductId\"=\"" + QString(130, QChar(0x3042)).toUtf8() +
                  "\"\n")
      << false << cannotRead;
}

// Writes the row's bytes to system.reg in a fresh temporary directory. Comparing the write count
// with the size catches a short write before the reader runs.
void ProductIdTest::readsFromFile() {
  QFETCH(QByteArray, contents);
  QFETCH(bool, ok);
  QFETCH(QString, text);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QFile file(dir.filePath(QStringLiteral("system.reg")));
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(contents), contents.size());
  file.close();

  const ProductIdText result = readProductIdKeyFrom(file.fileName());
  QCOMPARE(result.ok, ok);
  QCOMPARE(result.text, text);
}

// A file that does not exist gives the same message as a file without the key.
void ProductIdTest::missingFileCannotOpenKey() {
  QTemporaryDir dir;
  const ProductIdText result = readProductIdKeyFrom(dir.filePath(QStringLiteral("none.reg")));
  QVERIFY(!result.ok);
  QCOMPARE(result.text, QStringLiteral("レジストリキーが開けません"));
}

void ProductIdTest::overlongLineIsSkipped() {
  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("system.reg")));
  QVERIFY(file.open(QIODevice::WriteOnly));
  // A line far longer than any line the reader keeps, then the key.
  file.write(withHead("\"Junk\"=\"" + QByteArray(300 * 1024, 'j') + "\"\n"));
  file.write(QByteArray(kNt) + "\"ProductId\"=\"after-long-line\"\n");
  file.close();
  const ProductIdText result = readProductIdKeyFrom(file.fileName());
  QVERIFY(result.ok);
  QCOMPARE(result.text, QStringLiteral("ProductID:after-long-line"));
}

// Sets WINEPREFIX to the temporary directory so that readProductIdKey finds system.reg there. It
// then unsets the variable to read the fallback prefix.
void ProductIdTest::prefixFromEnvironment() {
  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("system.reg")));
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(withHead(QByteArray(kNt) + "\"ProductId\"=\"env-prefix\"\n"));
  file.close();

  // qgetenv returns a null array when the variable is unset. The restore below uses this to tell
  // unset apart from set to an empty value.
  const QByteArray saved = qgetenv("WINEPREFIX");
  qputenv("WINEPREFIX", dir.path().toLocal8Bit());
  QCOMPARE(winePrefix(), dir.path());
  const ProductIdText result = readProductIdKey();
  qunsetenv("WINEPREFIX");
  const QString fallback = winePrefix();
  // The environment is restored before any check, because a failing QVERIFY or QCOMPARE returns
  // from the function at once.
  if (saved.isNull()) {
    qunsetenv("WINEPREFIX");
  } else {
    qputenv("WINEPREFIX", saved);
  }
  QVERIFY(result.ok);
  QCOMPARE(result.text, QStringLiteral("ProductID:env-prefix"));
  QCOMPARE(fallback, QDir::homePath() + QStringLiteral("/.wine"));
}

namespace {
// A namespace-scope object, so it is constructed before main runs.
RegisterSuite<ProductIdTest> registered("ProductIdTest");
}

}  // namespace pel::app::testing

#include "product_id_test.moc"
