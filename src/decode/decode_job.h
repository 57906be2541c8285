// The decode job: from the key to the last progress line.
//
// `runDecode` runs the steps in a fixed order over one `SelfArchive` whose
// header has been read: make the cipher and prove the key (`openCipher`), ask
// before overwriting (`surveyOverwrites`), find and check every volume
// (`findVolumes`, `checkVolumes`), decipher the one CBC stream of all volumes
// into one cabinet per entry and unpack each in place (`decryptPayload`),
// optionally compare every file's checksum (`checkFiles`), and give every file
// its times and read-only attribute (`restoreAttributes`).
//
// Invariants the steps keep:
//  - The stream flows through one ChunkSize buffer: each read is deciphered in
//    place and written at once; no entry is held in memory, so a job's memory
//    does not grow with the archive.
//  - Every piece and every volume's data range is a whole number of 8-byte
//    blocks, so the chain stays in step across entries and volumes; the 16
//    bytes at the end of each volume (filler and trailer) are never deciphered.
//  - A step that cannot go on adds its line and raises the job failure; only
//    `runDecode` catches it, closes the job's files and adds "処理を中断".
//  - Names from the archive are hostile: every entry name is checked before
//    anything is written, and every write and close of an output file is
//    checked, so a failure is never reported as success.
//  - Nothing is written but through staged files (platform/output_folder.h):
//    each entry's cabinet and its unpacking member go to unique temporaries
//    made exclusively in the entry's folder, reached without following any
//    link below the destination; the entry takes its name by one rename when
//    complete. A failed or interrupted job leaves under each name the old file
//    or the complete new one, and no temporary.
//  - Only the unpacking member of an entry's cabinet is written, never more
//    bytes than the list announces (decode/unpacking_member.h).
//  - The archive's own volumes are never written, truncated or replaced.
//
// The job talks to its window only through `JobWindow`; a null window runs it
// as a job without a dialog: no lines, no questions, existing files decline,
// the checksum pass always runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/self_archive.h"
#include "common/bytes.h"
#include "common/stdio_file.h"
#include "crypto/cipher_engine.h"
#include "decode/job_window.h"
#include "decode/progress_log.h"
#include "platform/file_info.h"
#include "platform/fs_ops.h"
#include "platform/output_folder.h"

namespace pel::decode {

using archive::ChunkSize;
using archive::TailSize;

// One volume taking part in the stream: its name for the progress lines
// (UTF-8), its native path and its trailer record.
struct JobVolume {
  std::string displayName;
  std::string path;
  archive::VolumeInfo info;
};

// Results of the cursor steps.
enum class AdvanceResult { Opened = 0, NoMore = 1, Failed = 2 };

class DecodeJob final {
 public:
  // `archive` has its header read and its key source and key text set
  // (`keySource`, `keyText`); `destinationFolder` is what
  // `prepareDestination` returned.
  DecodeJob(archive::SelfArchive& archive, std::string destinationFolder);
  ~DecodeJob();
  DecodeJob(const DecodeJob&) = delete;
  DecodeJob& operator=(const DecodeJob&) = delete;

  DecodeResult runDecode(JobWindow* window);

  // The steps, in the order runDecode calls them; public for the tests.
  void openCipher();
  void checkEntryNames();
  bool surveyOverwrites();
  void findVolumes();
  void checkVolumes();
  void checkOwnVolumes();
  void decryptPayload();
  void checkFiles();
  void restoreAttributes();

  AdvanceResult advanceVolume();
  AdvanceResult advanceOutputFile();
  AdvanceResult advanceCheckFile();

  // Unpacks the entry's finished cabinet (staged in the entry's folder); true
  // when the entry's content now stands under its name. Never raises.
  bool unpackEntry(const archive::FileEntry& entry);

  // Called for every write of the member being unpacked: moves the current
  // entry's progress on by `bytes`.
  void noteUnpacked(uint64_t bytes);

  ProgressLog& log() { return log_; }
  bool allFilesOk() const { return allFilesOk_; }
  const std::vector<JobVolume>& volumes() const { return volumes_; }
  const std::string& destinationFolder() const { return destination_; }
  // Native output path of an entry name.
  std::string outputPathOf(const Bytes& cp932Name) const;

 private:
  void closeFiles();
  AdvanceResult openVolumeAt(size_t index);
  // Stages the cabinet of `curFile_` in the entry's folder (made first,
  // without following links); raises with its own line when a link stands
  // in the way.
  bool openCurrentOutput();
  // Whether `identity` is one of the files of this archive's volumes.
  bool isOwnVolume(const std::optional<platform::FileIdentity>& identity) const;
  // Seeks the open volume to its data offset, which it returns, and notes
  // where its tail starts; raises with `failLine` when the volume has no
  // data range or the seek fails.
  uint64_t seekToData(std::string_view failLine);

  // Progress of the entry being deciphered and unpacked, for the window:
  // its stored length deciphered, then its size unpacked.
  struct EntryProgress {
    bool active = false;
    std::string name;  // UTF-8
    uint64_t stored = 0;
    uint64_t total = 0;
    uint64_t unpacked = 0;
  };
  void startEntryProgress();
  void finishEntryProgress();

  archive::SelfArchive& archive_;
  std::string destination_;  // native, ending in "/"
  ProgressLog log_;
  bool allFilesOk_ = false;

  std::vector<JobVolume> volumes_;  // stream order, the primary volume last
  size_t curVolume_ = 0;
  size_t curFile_ = 0;

  StdioFile inputFile_;
  uint64_t dataEnd_ = 0;  // start of the current input volume's tail
  EntryProgress progress_;

  std::vector<platform::FileIdentity> ownVolumes_;
  platform::OutputFolder destinationFolder_;  // opened when the first file is written
  platform::OutputFolder entryFolder_;        // the folder of the entry being written
  std::string entryLeaf_;                     // the entry's own name in it
  platform::StagedFile cabinet_;              // the entry's cabinet as it arrives
};

// Sets up the destination chosen by the user: `folderText` (native) resolved
// against `baseFolder` when relative. A relative folder is created at once
// with its missing ancestors; an absolute one is created when the first file
// is written. Returns the folder with a trailing "/", or an empty string when
// the text is empty or a needed folder cannot be made.
std::string prepareDestination(std::string_view folderText, std::string_view baseFolder);

// The fixed text of the overwrite question for `destination` and the paths
// found, with at most 10 listed.
std::string overwriteQuestion(std::string_view destinationUtf8,
                              const std::vector<std::string>& existingUtf8, size_t count);

}  // namespace pel::decode
