#include "decode/progress_log.h"

#include <gtest/gtest.h>

#include "archive_builder.h"
#include "decode/job_lines.h"

namespace pel::decode {
namespace {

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
  log.addLine(cp932Text(lines::MarkGood) + "x");
  log.addLine(Bytes("\x81\xA2y", 3));
  log.addLine(Bytes("\x81\x7Ez", 3));
  EXPECT_THROW(log.failJob(cp932Text(lines::EntryFailed)), JobFailure);
  log.pumpMessages();
  EXPECT_EQ(window.lines,
            (std::vector<std::string>{"A", "C", "B", "○x", "△y", "×z", "ファイルエラー5"}));
  EXPECT_EQ(log.lineCount(), 7u);
  EXPECT_EQ(window.pumps, 1);
  EXPECT_EQ(cp932Text(lines::MarkGood), Bytes("\x81\x9B", 2));
}

// Every fixed text of the job is within CP932 (an empty conversion would
// drop a line's text silently).
TEST(ProgressLog, EveryFixedTextConverts) {
  const std::string_view texts[] = {
      lines::MarkGood,
      lines::MarkBad,
      lines::MarkMissing,
      lines::EngineOpenFailed,
      lines::MakingKey,
      lines::KeyFailed,
      lines::WrongKey,
      lines::ListError,
      lines::OverwriteSurvey,
      lines::GettingInfo,
      lines::OwnFileCheck,
      lines::CannotOpenSuffix,
      lines::Incomplete,
      lines::DecodeStart,
      lines::VolumeCheckNextOpenFailed,
      lines::FileCheckNextOpenFailed,
      lines::CrcStart,
      lines::CrcEnd,
      lines::AllFilesGood,
      lines::SomeFilesFailed,
      lines::DecodeDone,
      lines::Interrupted,
      lines::UnsafeNamePrefix,
      lines::WriteFailedSuffix,
      lines::StreamShort,
  };
  for (std::string_view t : texts) EXPECT_FALSE(cp932Text(t).empty()) << t;
}

}  // namespace
}  // namespace pel::decode
