// Answers the modal windows that the dialogs open, as a person would.
//
// While a dialog runs its own event loop (exec), a test cannot act in the
// usual way: the call does not return until the window closes. A
// `ModalDriver` watches the top modal window from a timer and hands it to the
// test's handlers: message boxes are recorded and answered, the progress
// dialog is looked at and closed once its job is over, file dialogs are
// filled in. Nothing is timed: the driver only reacts to what is on screen.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <vector>

class QFileDialog;

namespace pel::app {
class ProgressDialog;
}

namespace pel::app::testing {

struct SeenBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  Qt::TextFormat format = Qt::AutoText;
  // The text under the main text, and how it is read (plain or markup).
  QString informativeText;
  Qt::TextFormat informativeFormat = Qt::AutoText;
  // Whether the progress dialog's Close button was enabled while the box was up.
  bool progressCloseEnabled = false;
};

class ModalDriver final : public QObject {
 public:
  using BoxAnswer = std::function<QMessageBox::StandardButton(const SeenBox&)>;

  ModalDriver();

  // How a message box is answered; by default its first standard button
  // among OK, Yes and Cancel.
  BoxAnswer answerBox;
  // Called once for a progress dialog whose job is over (after its result
  // box); the driver then presses its Close button unless `keepProgressOpen`.
  std::function<void(ProgressDialog&)> onProgressDone;
  bool keepProgressOpen = false;
  // Called for a file dialog; it should accept or reject it.
  std::function<void(QFileDialog&)> onFileDialog;

  const std::vector<SeenBox>& boxes() const { return boxes_; }
  // The lines of the last progress dialog seen, as its list held them when
  // its job was over, and the row that was selected then.
  const QStringList& progressLines() const { return progressLines_; }
  int progressSelectedRow() const { return progressSelectedRow_; }
  int progressDialogsSeen() const { return progressDialogsSeen_; }

 private:
  void poll();

  QTimer timer_;
  std::vector<SeenBox> boxes_;
  QStringList progressLines_;
  int progressSelectedRow_ = -1;
  int progressDialogsSeen_ = 0;
  QPointer<QWidget> lastProgress_;
};

}  // namespace pel::app::testing
