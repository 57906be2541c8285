// Setting up the destination folder. Entries are unpacked from the stream
// (stream_decode.cpp).
#include <new>

#include "cab/engine.h"
#include "decode/decode_job.h"
#include "decode/job_lines.h"
#include "decode/unpacking_member.h"
#include "platform/folders.h"
#include "platform/low_io.h"
#include "platform/native_path.h"

namespace pel::decode {
namespace {

// Drops "." components and repeated separators, so that "./out" or "a//b"
// read as the user meant them in lines and questions.
std::string withoutDotComponents(std::string_view path) {
  std::string out = path.substr(0, 1) == "/" ? "/" : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string prepareDestination(std::string_view folderText, std::string_view baseFolder,
                               bool makeRelative) {
  if (folderText.empty()) return {};
  const bool relative = folderText[0] != '/';
  std::string folder = withoutDotComponents(relative ? platform::joinPath(baseFolder, folderText)
                                                     : std::string(folderText));
  if (folder.empty()) return {};
  // A relative folder is made at once, below the base folder; an absolute one
  // when the first file is written into it.
  if (relative && makeRelative && !platform::ensureNativeFolder(folder)) return {};
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace pel::decode
