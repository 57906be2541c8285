// How the decode job talks to the window it runs in.
//
// The same job runs under the Qt progress dialog, the command-line tool and the
// tests; each supplies one of these. Running the job with no window (a null
// pointer) keeps the behaviour of a job without a dialog: no lines are shown,
// no question is asked, existing files decline the job and the checksum pass
// always runs.
#pragma once

#include <cstdint>
#include <string_view>

namespace pel::decode {

enum class DecodeResult : uint32_t {
  Finished = 0,  // every step ran to its end (files with a checksum mismatch included)
  Failed = 1,    // a step failed; "処理を中断" was the last line
  Declined = 2,  // existing files were found and overwriting was not confirmed
};

class JobWindow {
 public:
  virtual ~JobWindow() = default;
  // One progress line, already converted to UTF-8.
  virtual void addLine(std::string_view utf8Line) = 0;
  // Handle at most one pending window event; return at once when none waits.
  virtual void pumpMessages() = 0;
  // The overwrite question (UTF-8 text, OK/Cancel); true means overwrite.
  virtual bool askOverwrite(std::string_view utf8Question) = 0;
  // "ファイルのCRCチェックをしますか？" (Yes/No); true runs the checksum pass.
  virtual bool askChecksumPass() = 0;
  // Flash the window's caption once when the job has finished.
  virtual void flash() = 0;
  // Called from inside a long unit of work (between the chunks of one large
  // entry). A window may let itself repaint here, as rarely as it likes; the
  // job's lines and results do not depend on it. The default does nothing.
  virtual void pumpDuringWork() {}
  // The entry `utf8Name` has come `done` of `total` units of work: its piece
  // of the stream deciphered, then its content unpacked. Called between the
  // chunks of one entry and once more with `done == total` when the entry is
  // complete (or not at all for an entry that fails). A window may show it
  // and repaint here, as rarely as it likes; the job's lines do not depend on
  // it. The default lets the window repaint.
  virtual void entryProgress(std::string_view utf8Name, uint64_t done, uint64_t total) {
    (void)utf8Name;
    if (done < total) pumpDuringWork();
  }
};

}  // namespace pel::decode
