// Plain cabinet files as users hand them over: one cabinet, or the first of a
// set whose next cabinets lie beside it.
//
// `runCabinetSet` extracts or tests every member of a cabinet and follows the
// set into its next cabinets, which are looked for in the folder of the
// first: under the name the header gives, or, when no file has exactly that
// name, under the one file whose name matches it ignoring ASCII case. A next
// name with a folder part, a set that names a cabinet twice, and a cabinet
// that cannot be found end the walk with a failure.
//
// Member names are made safe before anything is written: backslashes become
// '/', and empty, "." and ".." components are dropped, so nothing lands
// outside the output folder; the folders below it are walked without
// following any link. Each member is written to a unique temporary in its
// folder and takes its name by a rename once complete: a member that fails
// half-way leaves nothing, and whatever stood under its name stays as it was.
// Extraction then restores times and the read-only attribute (best effort, as
// the original system does); a test decodes everything and writes nothing.
//
// Every call uses its own engine and state; calls on separate threads are
// independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "cab/engine.h"

namespace pel::cabset {

enum class SetMode { Extract, Test };

struct SetOutcome {
  bool ok = true;
  int files = 0;  // members extracted or tested
  // After a failure: what failed (a cabinet or next-cabinet name), the
  // engine's error code, and the reason in words (may be empty).
  std::string what;
  cab::CabErrorCode code = cab::CabErrorCode::None;
  std::string why;
  // Where the engine failed inside the cabinet (cab::describeCabError), when
  // the engine itself failed; else empty.
  std::string where;
};

// What a walk takes besides every member into a folder.
struct SetOptions {
  // Chooses members by their safe relative name (see `safeRelativePath`);
  // empty takes every member. Members not chosen are skipped, not decoded.
  std::function<bool(const std::string& relativeName)> select;
  // Extraction only: every chosen member's bytes go here, in order, instead of
  // a file; false fails the member. Nothing is written to disk then.
  std::function<bool(const uint8_t* data, size_t size)> pipe;
  // The character set (an iconv name) of names without the UTF-8 flag; empty
  // for the default (see `memberDisplayName`).
  std::string encoding;
};

// `outputFolder` (extraction only) is made when missing; empty means the
// current folder.
SetOutcome runCabinetSet(const std::string& firstCabinet, SetMode mode,
                         const std::string& outputFolder, const SetOptions& options = {});

// A member name for display and for the file system: with the UTF-8 flag
// (attribute 0x80) UTF-8, U+FFFD standing for each byte that is not; without
// it the name in the character set `encoding` when one is given (and iconv
// knows it), else the name as it is when it is valid UTF-8, else converted
// from code page 932.
std::string memberDisplayName(const std::string& stored, uint16_t attributes,
                              const std::string& encoding = {});

// Backslashes become '/', and empty, "." and ".." components are dropped;
// "unnamed" when nothing is left.
std::string safeRelativePath(const std::string& utf8);

}  // namespace pel::cabset
