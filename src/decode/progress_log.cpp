#include "decode/progress_log.h"

#include "decode/job_lines.h"
#include "platform/codepage.h"

namespace pel::decode {

Bytes cp932Text(std::string_view utf8) {
  auto converted = platform::utf8ToCp932(utf8);
  // Every literal of job_lines.h is in CP932's repertoire; an empty result
  // would show at once in the line tests.
  return converted ? *converted : Bytes();
}

void ProgressLog::addLine(std::string_view cp932Line) {
  if (!window_) return;
  window_->addLine(platform::cp932ToUtf8(cp932Line));
  ++lineCount_;
}

void ProgressLog::addUtf8Line(std::string_view utf8Line) {
  if (!window_) return;
  window_->addLine(utf8Line);
  ++lineCount_;
}

void ProgressLog::pumpMessages() {
  if (window_) window_->pumpMessages();
}

void ProgressLog::failJob(std::string_view cp932Line) {
  addLine(cp932Line);
  throw JobFailure{};
}

}  // namespace pel::decode
