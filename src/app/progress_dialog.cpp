#include "app/progress_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QTimerEvent>

#include <memory>

#include "app/control_ids.h"
#include "app/dialog_layout.h"
#include "app/message_box.h"

namespace pel::app {
namespace {

const char* const kJobCaption = "Pelmarine自己復号";

QString fromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), text.size());
}

}  // namespace

ProgressDialog::ProgressDialog(Job job, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      job_(std::move(job)),
      notice_(this),
      list_(this),
      close_(this) {
  const QFont font = dialogFontFor(screen());
  setFont(font);
  const DialogLayout units(font);
  setWindowTitle(QStringLiteral("Decodeの処理状況"));
  setFixedSize(units.size(181, 119));
  setModal(true);
  // Focus is drawn from the start, not only after a key press.
  setAttribute(Qt::WA_KeyboardFocusChange);

  notice_.setText(QStringLiteral("処理が完了するまでしばらくお待ちください．．．"));
  units.place(&notice_, 7, 7, 167, 8);

  tagControl(&list_, kProgressList);
  list_.setFrameShape(QFrame::Box);
  list_.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Long lines wrap instead of scrolling sideways: a horizontal bar would
  // cost a visible line.
  list_.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_.setWordWrap(true);
  list_.setTextElideMode(Qt::ElideNone);
  list_.setSelectionMode(QAbstractItemView::SingleSelection);
  units.place(&list_, 7, 20, 167, 74);

  tagControl(&close_, kProgressCloseButton);
  close_.setText(QStringLiteral("閉じる"));
  close_.setEnabled(false);
  close_.setAutoDefault(false);
  units.place(&close_, 120, 97, 54, 15);
  connect(&close_, &QPushButton::clicked, this, [this] { done(0); });

  // Placed over the owner's client area, from its top-left corner.
  if (owner) setGeometry(QRect(owner->mapToGlobal(QPoint(0, 0)), size()));

  startTimer_ = startTimer(kStartDelayMs);
}

ProgressDialog::~ProgressDialog() {
  if (startTimer_) killTimer(startTimer_);
}

void ProgressDialog::timerEvent(QTimerEvent* event) {
  if (event->timerId() != startTimer_ || startTimer_ == 0) return;
  // Stopped before the job starts, so the job runs exactly once.
  killTimer(startTimer_);
  startTimer_ = 0;
  runJob();
}

void ProgressDialog::runJob() {
  JobOutcome outcome = job_(*this);
  result_ = outcome.result;
  detail_ = std::move(outcome.detail);
  endEntryProgress();
  showResult();
  jobDone_ = true;
  close_.setEnabled(true);
  // Space closes the dialog now; Enter still does nothing.
  close_.setFocus(Qt::OtherFocusReason);
}

void ProgressDialog::showResult() {
  QMessageBox::Icon icon = QMessageBox::Information;
  QString text;
  switch (result_) {
    case decode::DecodeResult::Finished:
      text = QStringLiteral("Decode終了");
      break;
    case decode::DecodeResult::Failed:
      text = QStringLiteral("Decode失敗");
      icon = QMessageBox::Warning;
      break;
    default:
      text = QStringLiteral("Decode中断");
      break;
  }
  showMessage(this, icon, QString::fromUtf8(kJobCaption), text, QMessageBox::Ok,
              result_ == decode::DecodeResult::Failed ? detail_ : QString());
}

void ProgressDialog::addLine(std::string_view utf8Line) {
  const QString line = fromUtf8(utf8Line);
  if (progressItem_ && !progressItemLogged_ && line == progressName_) {
    // The entry's own line, logged when its piece is deciphered: it takes
    // the place of the progress line, which shows the entry's progress on
    // while it is unpacked.
    progressItemLogged_ = true;
    return;
  }
  endEntryProgress();
  list_.addItem(line);
  // The newest line is the selected one, which keeps it in view.
  list_.setCurrentRow(list_.count() - 1);
}

void ProgressDialog::entryProgress(std::string_view utf8Name, uint64_t done, uint64_t total) {
  if (done >= total) {
    endEntryProgress();
    return;
  }
  if (sinceLastPump_.isValid() && sinceLastPump_.elapsed() < kWorkPumpIntervalMs) return;
  showEntryProgress(fromUtf8(utf8Name), int(done * 100 / total));
  pumpMessages();
}

void ProgressDialog::showEntryProgress(const QString& name, int percent) {
  if (progressItem_ && name != progressName_) endEntryProgress();
  if (!progressItem_) {
    progressName_ = name;
    QListWidgetItem* last = list_.count() > 0 ? list_.item(list_.count() - 1) : nullptr;
    if (last && last->text() == name) {
      // Unpacking an entry whose line is logged already.
      progressItem_ = last;
      progressItemLogged_ = true;
    } else {
      list_.addItem(QString());
      progressItem_ = list_.item(list_.count() - 1);
      progressItemLogged_ = false;
      list_.setCurrentRow(list_.count() - 1);
    }
  }
  progressItem_->setText(name + u' ' + QString::number(percent) + u'%');
}

void ProgressDialog::endEntryProgress() {
  if (!progressItem_) return;
  if (progressItemLogged_) {
    progressItem_->setText(progressName_);
  } else {
    std::unique_ptr<QListWidgetItem> taken(list_.takeItem(list_.row(progressItem_)));
    if (list_.count() > 0) list_.setCurrentRow(list_.count() - 1);
  }
  progressItem_ = nullptr;
  progressItemLogged_ = false;
}

void ProgressDialog::pumpMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, kPumpBudgetMs);
  sinceLastPump_.start();
}

void ProgressDialog::pumpDuringWork() {
  // Inside a large entry the job calls this for every chunk; repainting that
  // often would cost more than the work, so at most every 50 ms.
  if (sinceLastPump_.isValid() && sinceLastPump_.elapsed() < kWorkPumpIntervalMs) return;
  pumpMessages();
}

bool ProgressDialog::askOverwrite(std::string_view utf8Question) {
  return showMessage(this, QMessageBox::NoIcon, QString::fromUtf8(kJobCaption),
                     fromUtf8(utf8Question),
                     QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

bool ProgressDialog::askChecksumPass() {
  return showMessage(this, QMessageBox::Question, QString::fromUtf8(kJobCaption),
                     QStringLiteral("ファイルのCRCチェックをしますか？"),
                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void ProgressDialog::flash() {
  QApplication::alert(this, 1000);
}

void ProgressDialog::reject() {
  // Escape and the window manager's close request end nothing here; only the
  // Close button does, once the job is over.
}

void ProgressDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Enter:
    case Qt::Key_Return:
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
  if (jobDone_) {
    done(0);
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace pel::app
