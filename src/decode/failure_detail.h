// Why a decode job failed, for people who read English and for programs.
//
// The job's progress lines are fixed texts ("ファイルエラー3", "処理を中断")
// that say which step stopped but not what it found. Alongside them the job
// keeps the first cause it met as a `FailureDetail`: the volume or entry
// concerned (its place and name), the field or step that failed, and, where
// two values were compared, the value found and the one expected. `describe`
// renders it as one line, for example
//   volume 2 (x.002): checksum 1A2B, expected 3C4D
//   entry 1 (docs/a.txt): cannot make its folder: Permission denied
// Names are the archive's own (UTF-8) and may hold anything: a front end that
// prints the line escapes it for its terminal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace pel::decode {

struct FailureDetail {
  // Places are counted from 1: volumes in the order the stream reads them
  // (the continuation volumes as the header names them, the primary volume
  // last), entries in the order of the file list.
  std::optional<size_t> volume;
  std::string volumeName;
  std::optional<size_t> entry;
  std::string entryName;
  // What failed: a field ("checksum", "key check") or a step ("write").
  std::string field;
  // Set when two values were compared (hexadecimal, as the format stores them).
  std::string found;
  std::string expected;
  // Anything more: the cause in words, an error text of the system, where
  // inside a cabinet.
  std::string reason;

  bool empty() const { return field.empty() && reason.empty(); }
  // One English line: "volume 2 (x.002): checksum 1A2B, expected 3C4D".
  std::string describe() const;
};

// A value as the detail shows it: upper-case hexadecimal, at least `digits`
// digits.
std::string hexValue(unsigned long long value, int digits = 4);

}  // namespace pel::decode
