// The progress dialog with jobs scripted by the test: the dialog's own
// behaviour, apart from what a real decode job does.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/dialog_layout.h"
#include "app/progress_dialog.h"
#include "dialog_helpers.h"
#include "modal_driver.h"
#include "suite_registry.h"

namespace pel::app::testing {

using decode::DecodeResult;
using decode::JobWindow;

class ProgressDialogTest final : public QObject {
  Q_OBJECT

 private slots:
  void window();
  void jobRunsOnceAfterStartDelay();
  void linesInOrderNewestSelected();
  void nothingClosesItDuringTheJob();
  void resultBox_data();
  void resultBox();
  void closeOnlyAfterResultBox();
  void questions_data();
  void questions();
  void pumpDeliversPendingEvents();
  void pumpDuringWorkLetsTheWindowRepaint();
};

void ProgressDialogTest::window() {
  QWidget owner;
  owner.setGeometry(100, 80, 400, 300);
  owner.show();
  QVERIFY(QTest::qWaitForWindowExposed(&owner));
  ProgressDialog dialog([](JobWindow&) { return DecodeResult::Finished; }, &owner);
  const DialogLayout units(dialogFont());
  QCOMPARE(dialog.windowTitle(), QStringLiteral("Decodeの処理状況"));
  QCOMPARE(dialog.size(), units.size(181, 119));
  QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
  QVERIFY(!(dialog.windowFlags() & Qt::WindowSystemMenuHint));
  QVERIFY(dialog.isModal());
  // Placed at the top-left corner of the owner's client area.
  QCOMPARE(dialog.geometry().topLeft(), owner.mapToGlobal(QPoint(0, 0)));

  const auto* notice = dialog.findChild<QLabel*>();
  QVERIFY(notice);
  QCOMPARE(notice->text(), QStringLiteral("処理が完了するまでしばらくお待ちください．．．"));
  QCOMPARE(notice->geometry(), units.rect(7, 7, 167, 8));
  auto* list = control<QListWidget>(&dialog, kProgressList);
  QCOMPARE(list->geometry(), units.rect(7, 20, 167, 74));
  QCOMPARE(list->count(), 0);
  auto* close = control<QPushButton>(&dialog, kProgressCloseButton);
  QCOMPARE(close->text(), QStringLiteral("閉じる"));
  QCOMPARE(close->geometry(), units.rect(120, 97, 54, 15));
  QVERIFY(!close->isEnabled());
}

void ProgressDialogTest::jobRunsOnceAfterStartDelay() {
  int runs = 0;
  bool shownWhenStarted = false;
  ProgressDialog* self = nullptr;
  ProgressDialog dialog(
      [&](JobWindow& window) {
        ++runs;
        shownWhenStarted = self && self->isVisible();
        // Events pumped by the job cannot start it again.
        for (int i = 0; i < 20; ++i) window.pumpMessages();
        return DecodeResult::Finished;
      },
      nullptr);
  self = &dialog;
  ModalDriver driver;
  dialog.exec();
  QCOMPARE(runs, 1);
  QVERIFY(shownWhenStarted);
  QCOMPARE(driver.progressDialogsSeen(), 1);
}

void ProgressDialogTest::linesInOrderNewestSelected() {
  QStringList shownAfterEach;
  QList<int> selectedAfterEach;
  ProgressDialog* self = nullptr;
  ProgressDialog dialog(
      [&](JobWindow& window) {
        auto* list = control<QListWidget>(self, kProgressList);
        for (const char* line : {"A", "C", "B", "○日本語.txt"}) {
          window.addLine(line);
          shownAfterEach << list->item(list->count() - 1)->text();
          selectedAfterEach << list->currentRow();
        }
        return DecodeResult::Finished;
      },
      nullptr);
  self = &dialog;
  ModalDriver driver;
  dialog.exec();
  const QStringList expected{"A", "C", "B", QStringLiteral("○日本語.txt")};
  QCOMPARE(shownAfterEach, expected);
  QCOMPARE(selectedAfterEach, (QList<int>{0, 1, 2, 3}));
  QCOMPARE(driver.progressLines(), expected);
  QCOMPARE(driver.progressSelectedRow(), 3);
}

void ProgressDialogTest::nothingClosesItDuringTheJob() {
  ProgressDialog* self = nullptr;
  bool visibleAfterEscape = false, visibleAfterClose = false, closeEnabled = true;
  ProgressDialog dialog(
      [&](JobWindow& window) {
        QTest::keyClick(self, Qt::Key_Escape);
        QTest::keyClick(self, Qt::Key_Return);
        window.pumpMessages();
        visibleAfterEscape = self->isVisible();
        self->close();
        window.pumpMessages();
        visibleAfterClose = self->isVisible();
        closeEnabled = control<QPushButton>(self, kProgressCloseButton)->isEnabled();
        return DecodeResult::Finished;
      },
      nullptr);
  self = &dialog;
  ModalDriver driver;
  dialog.exec();
  QVERIFY(visibleAfterEscape);
  QVERIFY(visibleAfterClose);
  QVERIFY(!closeEnabled);
}

void ProgressDialogTest::resultBox_data() {
  QTest::addColumn<DecodeResult>("result");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QMessageBox::Icon>("icon");
  QTest::newRow("finished") << DecodeResult::Finished << QStringLiteral("Decode終了")
                            << QMessageBox::Information;
  QTest::newRow("failed") << DecodeResult::Failed << QStringLiteral("Decode失敗")
                          << QMessageBox::Warning;
  QTest::newRow("declined") << DecodeResult::Declined << QStringLiteral("Decode中断")
                            << QMessageBox::Information;
}

void ProgressDialogTest::resultBox() {
  QFETCH(DecodeResult, result);
  QFETCH(QString, text);
  QFETCH(QMessageBox::Icon, icon);
  ProgressDialog dialog([result](JobWindow&) { return result; }, nullptr);
  ModalDriver driver;
  QCOMPARE(dialog.exec(), 0);
  QCOMPARE(dialog.result(), result);
  QCOMPARE(driver.boxes().size(), size_t(1));
  const SeenBox& box = driver.boxes().front();
  QCOMPARE(box.caption, QStringLiteral("Pelmarine自己復号"));
  QCOMPARE(box.text, text);
  QCOMPARE(box.icon, icon);
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(box.format, Qt::PlainText);
  QVERIFY(!box.progressCloseEnabled);
}

void ProgressDialogTest::closeOnlyAfterResultBox() {
  ProgressDialog dialog([](JobWindow&) { return DecodeResult::Finished; }, nullptr);
  ModalDriver driver;
  driver.keepProgressOpen = true;
  bool enabledWhenDone = false, visibleAfterEscape = false;
  driver.onProgressDone = [&](ProgressDialog& progress) {
    auto* close = control<QPushButton>(&progress, kProgressCloseButton);
    enabledWhenDone = close->isEnabled();
    QTest::keyClick(&progress, Qt::Key_Escape);
    visibleAfterEscape = progress.isVisible();
    QTest::mouseClick(close, Qt::LeftButton);
  };
  QCOMPARE(dialog.exec(), 0);
  QVERIFY(dialog.jobDone());
  QVERIFY(enabledWhenDone);
  QVERIFY(visibleAfterEscape);
  QVERIFY(!dialog.isVisible());
  QCOMPARE(driver.boxes().size(), size_t(1));
  QVERIFY(!driver.boxes().front().progressCloseEnabled);
}

void ProgressDialogTest::questions_data() {
  QTest::addColumn<bool>("overwrite");  // which question
  QTest::addColumn<QMessageBox::StandardButton>("answer");
  QTest::addColumn<bool>("expected");
  QTest::newRow("overwrite-ok") << true << QMessageBox::Ok << true;
  QTest::newRow("overwrite-cancel") << true << QMessageBox::Cancel << false;
  QTest::newRow("checksum-yes") << false << QMessageBox::Yes << true;
  QTest::newRow("checksum-no") << false << QMessageBox::No << false;
}

void ProgressDialogTest::questions() {
  QFETCH(bool, overwrite);
  QFETCH(QMessageBox::StandardButton, answer);
  QFETCH(bool, expected);
  const QString question =
      QStringLiteral("指定された「/tmp/x/」内には既に以下のファイルが存在します。");
  bool answered = !expected;
  ProgressDialog dialog(
      [&](JobWindow& window) {
        answered =
            overwrite ? window.askOverwrite(question.toStdString()) : window.askChecksumPass();
        return DecodeResult::Finished;
      },
      nullptr);
  ModalDriver driver;
  bool first = true;
  driver.answerBox = [&](const SeenBox&) {
    const bool isQuestion = first;
    first = false;
    return isQuestion ? answer : QMessageBox::Ok;
  };
  dialog.exec();
  QCOMPARE(answered, expected);
  QCOMPARE(driver.boxes().size(), size_t(2));
  const SeenBox& box = driver.boxes().front();
  QCOMPARE(box.caption, QStringLiteral("Pelmarine自己復号"));
  QCOMPARE(box.format, Qt::PlainText);
  QVERIFY(!box.progressCloseEnabled);
  if (overwrite) {
    QCOMPARE(box.text, question);
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
  } else {
    QCOMPARE(box.text, QStringLiteral("ファイルのCRCチェックをしますか？"));
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
  }
}

void ProgressDialogTest::pumpDeliversPendingEvents() {
  bool delivered = false, deliveredInPump = false;
  QObject receiver;
  ProgressDialog dialog(
      [&](JobWindow& window) {
        QMetaObject::invokeMethod(
            &receiver, [&] { delivered = true; }, Qt::QueuedConnection);
        const bool deliveredBefore = delivered;
        window.pumpMessages();
        deliveredInPump = !deliveredBefore && delivered;
        return DecodeResult::Finished;
      },
      nullptr);
  ModalDriver driver;
  dialog.exec();
  QVERIFY(deliveredInPump);
}

void ProgressDialogTest::pumpDuringWorkLetsTheWindowRepaint() {
  QObject receiver;
  bool firstDelivered = false, laterDelivered = false;
  ProgressDialog dialog(
      [&](JobWindow& window) {
        // The first call inside a unit of work pumps at once.
        bool delivered = false;
        QMetaObject::invokeMethod(
            &receiver, [&] { delivered = true; }, Qt::QueuedConnection);
        window.pumpDuringWork();
        firstDelivered = delivered;
        // After a pump, a later call pumps again once its interval has passed.
        delivered = false;
        QMetaObject::invokeMethod(
            &receiver, [&] { delivered = true; }, Qt::QueuedConnection);
        QElapsedTimer patience;
        patience.start();
        while (!delivered && patience.elapsed() < 10000) window.pumpDuringWork();
        laterDelivered = delivered;
        return DecodeResult::Finished;
      },
      nullptr);
  ModalDriver driver;
  dialog.exec();
  QVERIFY(firstDelivered);
  QVERIFY(laterDelivered);
}

namespace {
RegisterSuite<ProgressDialogTest> registered("ProgressDialogTest");
}

}  // namespace pel::app::testing

#include "progress_dialog_test.moc"
