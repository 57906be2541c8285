// The progress dialog with jobs scripted by the test: the dialog's own
// behaviour, apart from what a real decode job does.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "app/dialog_layout.h"
#include "app/progress_dialog.h"
#include "dialog_helpers.h"
#include "modal_driver.h"
#include "suite_registry.h"

namespace pel::app::testing {

using decode::DecodeResult;
using decode::JobWindow;

// Each test builds a ProgressDialog around a job lambda and creates a ModalDriver before exec. The
// driver answers the result box and presses Close, which lets exec return.
class ProgressDialogTest final : public QObject {
  Q_OBJECT

 private slots:
  void window();
  void jobRunsOnceAfterStartDelay();
  void linesInOrderNewestSelected();
  void nothingClosesItDuringTheJob();
  void resultBox_data();
  void resultBox();
  void failureDetailUnderTheText_data();
  void failureDetailUnderTheText();
  void closeOnlyAfterResultBox();
  void questions_data();
  void questions();
  void pumpDeliversPendingEvents();
  void pumpDuringWorkLetsTheWindowRepaint();
  void entryProgressInPlace();
  void entryProgressRepaints();
  void closeTakesTheFocusAfterTheJob();
  void longLinesWrap();
};

// The owner is shown and exposed first, so that mapToGlobal gives its real screen position for the
// placement check.
void ProgressDialogTest::window() {
  QWidget owner;
  owner.setGeometry(100, 80, 400, 300);
  owner.show();
  QVERIFY(QTest::qWaitForWindowExposed(&owner));
  // The dialog is only constructed here, never run, so this checks its state before any job.
  ProgressDialog dialog([](JobWindow&) { return DecodeResult::Finished; }, &owner);
  // Expected sizes and rects are in dialog units converted through the dialog font, so the pixel
  // values follow the font in use.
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
  // Close starts disabled and stays so until the job is over.
  QVERIFY(!close->isEnabled());
}

void ProgressDialogTest::jobRunsOnceAfterStartDelay() {
  int runs = 0;
  bool shownWhenStarted = false;
  // Set only after construction, because the lambda must exist before the dialog does. The job
  // reads it only once exec runs.
  ProgressDialog* self = nullptr;
  ProgressDialog dialog(
      [&](JobWindow& window) {
        ++runs;
        // True only if the window was already shown when the job began.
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
  // The driver counted one finished dialog, so the job's end was reached once.
  QCOMPARE(driver.progressDialogsSeen(), 1);
}

void ProgressDialogTest::linesInOrderNewestSelected() {
  QStringList shownAfterEach;
  QList<int> selectedAfterEach;
  ProgressDialog* self = nullptr;
  ProgressDialog dialog(
      [&](JobWindow& window) {
        auto* list = control<QListWidget>(self, kProgressList);
        // The non-ASCII name checks that the narrow text given to addLine comes out as the same
        // characters.
        for (const char* line : {"A", "C", "B", "○日本語.txt"}) {
          window.addLine(line);
          // Read right after each addLine without pumping, so appending and selecting both happen
          // inside the call.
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
  // The driver's copy, made when the job ended, holds the same lines with the last row still
  // selected.
  QCOMPARE(driver.progressLines(), expected);
  QCOMPARE(driver.progressSelectedRow(), 3);
}

void ProgressDialogTest::nothingClosesItDuringTheJob() {
  ProgressDialog* self = nullptr;
  bool visibleAfterEscape = false, visibleAfterClose = false, closeEnabled = true;
  ProgressDialog dialog(
      [&](JobWindow& window) {
        // Escape and Return are sent while the job runs, and pumpMessages delivers them. Neither
        // may close the dialog.
        QTest::keyClick(self, Qt::Key_Escape);
        QTest::keyClick(self, Qt::Key_Return);
        window.pumpMessages();
        visibleAfterEscape = self->isVisible();
        // A direct close() is refused as well while the job is running.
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
  // Finished and Declined use the information icon, Failed the warning icon.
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
  // exec returns 0 whatever the job's result. The result itself is read through result().
  QCOMPARE(dialog.exec(), 0);
  QCOMPARE(dialog.result(), result);
  QCOMPARE(driver.boxes().size(), size_t(1));
  const SeenBox& box = driver.boxes().front();
  QCOMPARE(box.caption, QStringLiteral("Pelmarine自己復号"));
  QCOMPARE(box.text, text);
  QCOMPARE(box.icon, icon);
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(box.format, Qt::PlainText);
  // The result box is up while Close is still disabled, so Close is enabled only after the box is
  // answered.
  QVERIFY(!box.progressCloseEnabled);
}

void ProgressDialogTest::failureDetailUnderTheText_data() {
  QTest::addColumn<DecodeResult>("result");
  QTest::addColumn<QString>("shown");  // under the text
  // The markup must come through as literal text, which is why the format is checked as plain.
  const QString why = QStringLiteral("<b>出力先</b>: cannot create /x/a.txt: Permission denied");
  QTest::newRow("failed") << DecodeResult::Failed << why;
  QTest::newRow("finished") << DecodeResult::Finished << QString();
}

void ProgressDialogTest::failureDetailUnderTheText() {
  QFETCH(DecodeResult, result);
  QFETCH(QString, shown);
  const QString why = QStringLiteral("<b>出力先</b>: cannot create /x/a.txt: Permission denied");
  // The job returns a JobOutcome carrying a reason. Only a Failed result shows it, so the Finished
  // row expects no informative text.
  ProgressDialog dialog([&](JobWindow&) { return JobOutcome(result, why); }, nullptr);
  ModalDriver driver;
  dialog.exec();
  QCOMPARE(driver.boxes().size(), size_t(1));
  const SeenBox& box = driver.boxes().front();
  // The result text stays as it is; the reason comes under it, as plain
  // text (it may hold names from the archive).
  QCOMPARE(box.text, result == DecodeResult::Failed ? QStringLiteral("Decode失敗")
                                                    : QStringLiteral("Decode終了"));
  QCOMPARE(box.informativeText, shown);
  // The format is checked only where a detail is expected.
  if (!shown.isEmpty()) QCOMPARE(box.informativeFormat, Qt::PlainText);
}

void ProgressDialogTest::closeOnlyAfterResultBox() {
  ProgressDialog dialog([](JobWindow&) { return DecodeResult::Finished; }, nullptr);
  ModalDriver driver;
  // keepProgressOpen leaves the closing to the handler below. It tries Escape first, then presses
  // Close with the mouse.
  driver.keepProgressOpen = true;
  bool enabledWhenDone = false, visibleAfterEscape = false;
  driver.onProgressDone = [&](ProgressDialog& progress) {
    auto* close = control<QPushButton>(&progress, kProgressCloseButton);
    enabledWhenDone = close->isEnabled();
    // Even after the job, Escape does not close the dialog. Only the Close click does, after which
    // exec returns 0.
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
  // Starts as the opposite of the expected answer, so a question that never assigns it fails the
  // check.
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
  // The first box is the question and gets the row's answer. The second is the result box,
  // answered with Ok, so two boxes are recorded.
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
  // The overwrite question shows the given text with no icon and Ok/Cancel. The checksum question
  // has the question icon and Yes/No. Ok and Yes give true, Cancel and No give false.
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
        // A queued call runs only when events are processed. deliveredBefore shows it had not run
        // before pumpMessages, so it ran inside the pump.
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
        // Delivers the queued call on this first call, with no waiting.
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

// Counts the paint events of a widget.
class PaintCounter final : public QObject {
 public:
  // Installed on construction. Qt removes an event filter when the filter object is destroyed.
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // Returns false so each paint still reaches the widget.
    return false;
  }
};

// Lets the dialog's interval between two pumps from inside work pass.
void letPumpIntervalPass() {
  // Sleeps 10 ms past the interval, so the next call made from inside work finds the interval
  // elapsed.
  QThread::msleep(ProgressDialog::kWorkPumpIntervalMs + 10);
}

}  // namespace

void ProgressDialogTest::entryProgressInPlace() {
  ProgressDialog* self = nullptr;
  struct Step {
    QString what;
    QStringList lines;
    int selected;
  };
  std::vector<Step> seen;
  ProgressDialog dialog(
      [&](JobWindow& window) {
        auto* list = control<QListWidget>(self, kProgressList);
        auto note = [&](const char* what) {
          QStringList lines;
          for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
          seen.push_back({QString::fromUtf8(what), lines, list->currentRow()});
        };
        window.addLine("Decode開始");
        // Deciphering a large entry: a line of its own, updated in place.
        letPumpIntervalPass();
        // After the interval, a line "data.bin 43%" is added below the logged line and selected as
        // row 1.
        window.entryProgress("data.bin", 43, 100);
        note("deciphering");
        letPumpIntervalPass();
        // The same entry's next call rewrites that line in place rather than adding another.
        window.entryProgress("data.bin", 49, 100);
        note("deciphering later");
        // Its line is logged; unpacking moves the same line on.
        window.addLine("data.bin");
        // Logging the entry's name keeps its percentage showing in the same row.
        note("logged");
        letPumpIntervalPass();
        window.entryProgress("data.bin", 75, 100);
        note("unpacking");
        // At 100 of 100 the row goes back to the plain logged name.
        window.entryProgress("data.bin", 100, 100);
        note("done");
        // A quick entry shows no percentage at all.
        window.entryProgress("b.txt", 10, 100);
        // Nothing changed for b.txt, which was reported without first waiting out the pump
        // interval.
        note("quick");
        // An entry that fails while deciphering: its progress line goes.
        letPumpIntervalPass();
        window.entryProgress("c.bin", 30, 100);
        note("failing");
        // Logging the error while c.bin's progress line shows puts the error in row 2 in its
        // place.
        window.addLine("ファイルエラー3");
        note("failed");
        // A job that ends while an entry is unpacked leaves the plain line.
        window.addLine("d.bin");
        letPumpIntervalPass();
        // d.bin is logged first, so its progress shows in its own row 3. When the job ends, the
        // driver's copy holds the plain name again.
        window.entryProgress("d.bin", 60, 100);
        note("ending");
        return DecodeResult::Failed;
      },
      nullptr);
  self = &dialog;
  ModalDriver driver;
  dialog.exec();

  const QString start = QStringLiteral("Decode開始");
  const QString error = QStringLiteral("ファイルエラー3");
  // Each step gives the list as read at that point and the selected row.
  const std::vector<Step> expected{
      {"deciphering", {start, "data.bin 43%"}, 1},
      {"deciphering later", {start, "data.bin 49%"}, 1},
      {"logged", {start, "data.bin 49%"}, 1},
      {"unpacking", {start, "data.bin 75%"}, 1},
      {"done", {start, "data.bin"}, 1},
      {"quick", {start, "data.bin"}, 1},
      {"failing", {start, "data.bin", "c.bin 30%"}, 2},
      {"failed", {start, "data.bin", error}, 2},
      {"ending", {start, "data.bin", error, "d.bin 60%"}, 3},
  };
  // Compared step by step, so a failure names the step that differs.
  QCOMPARE(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    QCOMPARE(seen[i].what, expected[i].what);
    QCOMPARE(seen[i].lines, expected[i].lines);
    QCOMPARE(seen[i].selected, expected[i].selected);
  }
  // What stays is exactly what the job logged.
  QCOMPARE(driver.progressLines(), (QStringList{start, "data.bin", error, "d.bin"}));
}

void ProgressDialogTest::entryProgressRepaints() {
  ProgressDialog* self = nullptr;
  int paintsBefore = -1, paintsAfter = -1;
  ProgressDialog dialog(
      [&](JobWindow& window) {
        auto* list = control<QListWidget>(self, kProgressList);
        // Counts on the viewport, where the list paints its items.
        PaintCounter counter(list->viewport());
        window.addLine("data.bin");
        // Pumps first, so paints caused by addLine are counted before entryProgress.
        window.pumpMessages();
        paintsBefore = counter.paints;
        letPumpIntervalPass();
        window.entryProgress("data.bin", 60, 100);
        // Read without pumping, so any counted paint happened inside entryProgress.
        paintsAfter = counter.paints;
        return DecodeResult::Finished;
      },
      nullptr);
  self = &dialog;
  ModalDriver driver;
  dialog.exec();
  QVERIFY(paintsBefore >= 0);
  QVERIFY2(paintsAfter > paintsBefore, "the list did not repaint with the entry's progress");
}

void ProgressDialogTest::closeTakesTheFocusAfterTheJob() {
  ProgressDialog dialog([](JobWindow&) { return DecodeResult::Finished; }, nullptr);
  ModalDriver driver;
  // The handler checks focus and presses keys itself, instead of the driver pressing Close.
  driver.keepProgressOpen = true;
  bool focused = false, openAfterEnter = false;
  driver.onProgressDone = [&](ProgressDialog& progress) {
    auto* close = control<QPushButton>(&progress, kProgressCloseButton);
    // The window's focus widget, whether or not the platform has given the
    // window back its activation yet.
    focused = progress.focusWidget() == close;
    // Enter still does nothing; Space presses the focused button.
    QTest::keyClick(close, Qt::Key_Return);
    openAfterEnter = progress.isVisible();
    QTest::keyClick(close, Qt::Key_Space);
  };
  QCOMPARE(dialog.exec(), 0);
  QVERIFY(focused);
  QVERIFY(openAfterEnter);
  // Space closed the dialog, so exec returned 0 and the window is hidden.
  QVERIFY(!dialog.isVisible());
}

void ProgressDialogTest::longLinesWrap() {
  ProgressDialog* self = nullptr;
  // The line holds no spaces, so it can only wrap if the list breaks text mid-word.
  const QString longLine = QStringLiteral("とても長い名前のフォルダ\\さらに長い名前のフォルダ\\") +
                           QString(40, u'x') + QStringLiteral(".txt");
  QRect rect, viewport;
  int lineHeight = 0;
  bool horizontalBar = true;
  ProgressDialog dialog(
      [&](JobWindow& window) {
        auto* list = control<QListWidget>(self, kProgressList);
        window.addLine("short");
        window.addLine(longLine.toStdString());
        // Pumps so the list lays out both items before their rects are read.
        window.pumpMessages();
        rect = list->visualItemRect(list->item(1));
        // The first, short item gives the height of one text line, to compare the long item
        // against.
        lineHeight = list->visualItemRect(list->item(0)).height();
        viewport = list->viewport()->rect();
        horizontalBar = list->horizontalScrollBar()->isVisible();
        return DecodeResult::Finished;
      },
      nullptr);
  self = &dialog;
  ModalDriver driver;
  dialog.exec();
  QVERIFY(!horizontalBar);
  // The long line is as wide as the list and takes more than one text line.
  QVERIFY(rect.width() <= viewport.width());
  QVERIFY(rect.height() > lineHeight);
}

namespace {
// A namespace-scope object, so it is constructed before main runs.
RegisterSuite<ProgressDialogTest> registered("ProgressDialogTest");
}

}  // namespace pel::app::testing

#include "progress_dialog_test.moc"
