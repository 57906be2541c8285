// The progress log of the decode job, and the way a step ends the job.
//
// Lines are CP932 byte strings inside the job; `addLine` converts each to
// UTF-8 and hands it to the window, counting the lines added. Without a
// window nothing is shown and the count stays 0. A step that cannot go on adds
// its own line and calls `failJob`, which throws `JobFailure`; only the
// driver catches it.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/bytes.h"
#include "decode/job_window.h"

namespace pel::decode {

// The job failure: carries no detail, its line has been added already.
struct JobFailure {};

class ProgressLog final {
 public:
  explicit ProgressLog(JobWindow* window = nullptr) : window_(window) {}

  void setWindow(JobWindow* window) { window_ = window; }
  JobWindow* window() const { return window_; }

  // Appends one line (CP932 bytes); nothing when there is no window.
  void addLine(std::string_view cp932Line);
  // Appends one line that is UTF-8 already (names of native files).
  void addUtf8Line(std::string_view utf8Line);
  // Lets the window handle at most one pending event.
  void pumpMessages();
  // Lets the window repaint from inside one large entry, as rarely as it likes.
  void pumpDuringWork() {
    if (window_) window_->pumpDuringWork();
  }
  // Tells the window how far the current entry has come.
  void entryProgress(std::string_view utf8Name, uint64_t done, uint64_t total) {
    if (window_) window_->entryProgress(utf8Name, done, total);
  }
  uint32_t lineCount() const { return lineCount_; }

  // Adds the line, then raises the job failure.
  [[noreturn]] void failJob(std::string_view cp932Line);

 private:
  JobWindow* window_ = nullptr;
  uint32_t lineCount_ = 0;
};

}  // namespace pel::decode
