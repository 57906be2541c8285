// The live progress line of `decode` and `test` on a terminal: bytes done of
// the total, percent, rate and time left, redrawn in place below the job's
// lines at most ten times a second and erased at the end. The job's own
// lines are written through `printLine`, which takes the live line away
// first and draws it again after, so the two never mix.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "decode/job_options.h"

namespace pel::cli {

class LiveProgress final : public decode::ProgressObserver {
 public:
  // `to` is the terminal (stderr); with `enabled` false nothing is drawn.
  LiveProgress(std::FILE* to, bool enabled) : to_(to), enabled_(enabled) {}
  ~LiveProgress() override { erase(); }

  void started(uint64_t total) override;
  void advanced(uint64_t done) override;
  void finished() override;

  // Writes one line of the job, keeping the live line below it.
  void printLine(std::string_view line);

 private:
  // The text of the live line.
  static std::string describe(uint64_t done, uint64_t total, double seconds);
  void draw();
  void erase();

  std::FILE* to_;
  bool enabled_;
  bool running_ = false;
  bool shown_ = false;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace pel::cli
