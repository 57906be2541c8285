// The progress dialog: the window in which the decode job runs.
//
// Half a second after it is created, a one-shot timer starts the job on the
// user-interface thread; the job adds its lines to the list, asks its
// questions through this window and keeps it alive by pumping events between
// units of work. The dialog then shows the outcome in a message box and only
// afterwards enables its Close button. Until then nothing closes it: it has no
// close box, and Escape and Enter do nothing, so the job can neither be
// cancelled nor started twice.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <functional>

#include "decode/job_window.h"

namespace pel::app {

// What a job ends with: its result and, for a failed job, why it failed.
struct JobOutcome {
  JobOutcome(decode::DecodeResult r, QString why = QString()) : result(r), detail(std::move(why)) {}
  decode::DecodeResult result;
  QString detail;  // shown under the result box's text; empty: nothing
};

class ProgressDialog final : public QDialog, public decode::JobWindow {
 public:
  using Job = std::function<JobOutcome(decode::JobWindow&)>;

  // Delay between the dialog's creation and the start of the job.
  static constexpr int kStartDelayMs = 500;
  // Longest time one pump may spend on pending events.
  static constexpr int kPumpBudgetMs = 20;
  // Shortest time between two pumps from inside a unit of work.
  static constexpr int kWorkPumpIntervalMs = 50;

  ProgressDialog(Job job, QWidget* owner);
  ~ProgressDialog() override;

  // JobWindow.
  void addLine(std::string_view utf8Line) override;
  void pumpMessages() override;
  bool askOverwrite(std::string_view utf8Question) override;
  bool askChecksumPass() override;
  void flash() override;
  void pumpDuringWork() override;
  // Shows the entry's progress in the list's last line ("data.bin 43%"),
  // updated in place at most every 50 ms, and repaints; the line becomes the
  // plain line the job logs once the entry is complete.
  void entryProgress(std::string_view utf8Name, uint64_t done, uint64_t total) override;

  // Whether the job has run and its result box was dismissed.
  bool jobDone() const { return jobDone_; }
  // The job's result, once it has run.
  decode::DecodeResult result() const { return result_; }

  void reject() override;

 protected:
  void timerEvent(QTimerEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void runJob();
  void showResult();
  void showEntryProgress(const QString& name, int percent);
  void endEntryProgress();

  Job job_;
  int startTimer_ = 0;
  QElapsedTimer sinceLastPump_;
  bool jobDone_ = false;
  decode::DecodeResult result_ = decode::DecodeResult::Failed;
  QString detail_;
  // The line that shows the current entry's progress, or null. It is either
  // a line of its own below the logged ones, or the entry's logged line.
  QListWidgetItem* progressItem_ = nullptr;
  bool progressItemLogged_ = false;
  QString progressName_;
  QLabel notice_;
  QListWidget list_;
  QPushButton close_;
};

}  // namespace pel::app
