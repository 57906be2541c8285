/*
 * Exercises ProgressLog, the job's line log. Lines are added as CP932 bytes and reach a window as
 * UTF-8 in the order added, but only when a window is given. failJob logs its line and then throws
 * JobFailure, and pumpMessages reaches the window's pump. The last test checks that every fixed
 * job text converts to CP932 without coming out empty.
 */
#include "decode/progress_log.h"

#include <gtest/gtest.h>

#include "archive_builder.h"
#include "decode/job_lines.h"

namespace pel::decode {
namespace {

// With no window, added lines are not counted and failJob still throws.
TEST(ProgressLog, WithoutAWindowNothingIsCounted) {
  ProgressLog log;
  log.addLine("A");
  log.pumpMessages();
  EXPECT_EQ(log.lineCount(), 0u);
  EXPECT_THROW(log.failJob("B"), JobFailure);
  EXPECT_EQ(log.lineCount(), 0u);
}

TEST(ProgressLog, LinesKeepTheirOrderAndComeOutAsUtf8) {
  testing::RecordingWindow window;
  ProgressLog log(&window);
  log.addLine("A");
  log.addLine("C");
  log.addLine("B");
  // The marks are the CP932 characters 81 9B, 81 A2 and 81 7E.
  log.addLine(cp932Text(lines::kMarkGood) + "x");
  log.addLine(Bytes("\x81\xA2y", 3));
  log.addLine(Bytes("\x81\x7Ez", 3));
  // failJob's line is logged before the throw; it becomes the seventh line.
  EXPECT_THROW(log.failJob(cp932Text(lines::kEntryFailed)), JobFailure);
  log.pumpMessages();
  EXPECT_EQ(window.lines,
            (std::vector<std::string>{"A", "C", "B", "○x", "△y", "×z", "ファイルエラー5"}));
  // lineCount counts every line passed to the window, including the one from failJob.
  EXPECT_EQ(log.lineCount(), 7u);
  EXPECT_EQ(window.pumps, 1);
  // The good mark converts to the two CP932 bytes 81 9B.
  EXPECT_EQ(cp932Text(lines::kMarkGood), Bytes("\x81\x9B", 2));
}

// Every fixed text of the job is within CP932 (an empty conversion would
// drop a line's text silently).
TEST(ProgressLog, EveryFixedTextConverts) {
  const std::string_view texts[] = {
      lines::kMarkGood,
      lines::kMarkBad,
      lines::kMarkMissing,
      lines::kEngineOpenFailed,
      lines::kMakingKey,
      lines::kKeyFailed,
      lines::kWrongKey,
      lines::kListError,
      lines::kOverwriteSurvey,
      lines::kGettingInfo,
      lines::kOwnFileCheck,
      lines::kCannotOpenSuffix,
      lines::kIncomplete,
      lines::kDecodeStart,
      lines::kVolumeCheckNextOpenFailed,
      lines::kFileCheckNextOpenFailed,
      lines::kCrcStart,
      lines::kCrcEnd,
      lines::kAllFilesGood,
      lines::kSomeFilesFailed,
      lines::kDecodeDone,
      lines::kInterrupted,
      lines::kUnsafeNamePrefix,
      lines::kWriteFailedSuffix,
      lines::kStreamShort,
  };
  // An empty result means the text did not convert.
  for (std::string_view t : texts) EXPECT_FALSE(cp932Text(t).empty()) << t;
}

}  // namespace
}  // namespace pel::decode
