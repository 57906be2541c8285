/*
 * Watches the application's top modal window from a 10 ms timer that the constructor starts, so it
 * also fires inside the nested loop of a dialog's exec; each tick acts on at most one window. A
 * message box is copied into a SeenBox, appended to boxes_ and answered through answerBox. A file
 * dialog goes to onFileDialog, or is rejected if no handler is set. A ProgressDialog is handled
 * once its job is done: its list is copied, onProgressDone runs and Close is pressed. The driver
 * must exist before exec starts.
 */
#include "modal_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "app/control_ids.h"
#include "app/progress_dialog.h"

namespace pel::app::testing {
namespace {

// Checks Ok, Yes, Cancel and No in that order: Yes|No gives Yes and Ok|Cancel gives Ok. With none
// of them it gives NoButton, which poll turns into a reject.
QMessageBox::StandardButton firstOf(QMessageBox::StandardButtons buttons) {
  for (auto b : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Cancel, QMessageBox::No}) {
    if (buttons & b) return b;
  }
  return QMessageBox::NoButton;
}

}  // namespace

ModalDriver::ModalDriver() {
  answerBox = [](const SeenBox& box) { return firstOf(box.buttons); };
  timer_.setInterval(10);
  connect(&timer_, &QTimer::timeout, this, &ModalDriver::poll);
  timer_.start();
}

void ModalDriver::poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal || !modal->isVisible()) return;

  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    SeenBox seen;
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons = box->standardButtons();
    seen.format = box->textFormat();
    seen.informativeText = box->informativeText();
    // Found by Qt's internal object name. When no such label exists, informativeFormat keeps its
    // AutoText default.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
      seen.informativeFormat = label->textFormat();
    }
    // Set only when the box's parent is a progress dialog. It records whether that dialog's Close
    // button was enabled while the box was up.
    if (auto* progress = dynamic_cast<ProgressDialog*>(box->parentWidget())) {
      auto* close = findControl<QPushButton>(progress, kProgressCloseButton);
      seen.progressCloseEnabled = close && close->isEnabled();
    }
    boxes_.push_back(seen);
    const QMessageBox::StandardButton answer = answerBox(seen);
    // The box is recorded even when the chosen answer is not on it. A missing button, or NoButton,
    // makes the box reject instead.
    if (QAbstractButton* button = box->button(answer)) {
      button->click();
    } else {
      box->reject();
    }
    return;
  }
  if (auto* files = qobject_cast<QFileDialog*>(modal)) {
    if (onFileDialog) {
      onFileDialog(*files);
    } else {
      files->reject();
    }
    return;
  }
  if (auto* progress = dynamic_cast<ProgressDialog*>(modal)) {
    // Until the job is done, the dialog is left for a later tick. lastProgress_ stops a dialog
    // kept open by keepProgressOpen from being counted and copied again on every tick.
    if (!progress->jobDone() || lastProgress_ == progress) return;
    lastProgress_ = progress;
    ++progressDialogsSeen_;
    progressLines_.clear();
    auto* list = findControl<QListWidget>(progress, kProgressList);
    for (int i = 0; list && i < list->count(); ++i) progressLines_ << list->item(i)->text();
    // Gives -1 when the dialog has no list, so a stale row from an earlier dialog is not kept.
    progressSelectedRow_ = list ? list->currentRow() : -1;
    if (onProgressDone) onProgressDone(*progress);
    if (!keepProgressOpen) {
      if (auto* close = findControl<QPushButton>(progress, kProgressCloseButton)) close->click();
    }
  }
}

}  // namespace pel::app::testing
