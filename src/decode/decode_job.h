// The decode job: from the key to the last progress line.
//
// `runDecode` runs the steps in a fixed order over one `SelfArchive` whose
// header has been read: make the cipher from the key and prove it, loading a
// withheld file list (`openCipher`, through `SelfArchive::unlock`), ask
// before overwriting (`surveyOverwrites`), find and check every volume
// (`findVolumes`, `checkVolumes`), decipher the one CBC stream of all volumes
// into one cabinet per entry and unpack each in place (`decryptPayload`),
// optionally compare every file's checksum (`checkFiles`), and give every file
// its times and read-only attribute (`restoreAttributes`).
//
// Invariants the steps keep:
//  - The stream flows through one kChunkSize buffer: each read is deciphered in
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
#include "crypto/key.h"
#include "decode/failure_detail.h"
#include "decode/job_options.h"
#include "decode/job_window.h"
#include "decode/progress_log.h"
#include "platform/file_info.h"
#include "platform/fs_ops.h"
#include "platform/output_folder.h"

namespace pel::decode {

using archive::kChunkSize;
using archive::kTailSize;

// One volume taking part in the stream: its name for the progress lines
// (UTF-8), its native path and its trailer record.
struct JobVolume {
  std::string displayName;
  std::string path;
  archive::VolumeInfo info;
  size_t number = 0;  // place in the stream, from 1 (FailureDetail::volume)
};

// Results of the cursor steps.
enum class AdvanceResult { Opened = 0, NoMore = 1, Failed = 2 };

class DecodeJob final {
 public:
  // `archive` has its header read (`composeInfoText`); `key` is what the user
  // gave; `destinationFolder` is what `prepareDestination` returned.
  DecodeJob(archive::SelfArchive& archive, crypto::Key key, std::string destinationFolder,
            JobOptions options = {});
  ~DecodeJob();
  DecodeJob(const DecodeJob&) = delete;
  DecodeJob& operator=(const DecodeJob&) = delete;

  DecodeResult runDecode(JobWindow* window);

  ProgressLog& log() { return log_; }
  // Why the job failed, or why a file failed its checksum: the first cause
  // met (empty when none was, as after a selection the front end refused).
  const FailureDetail& failureDetail() const { return failure_; }
  bool allFilesOk() const { return allFilesOk_; }
  const std::vector<JobVolume>& volumes() const { return volumes_; }
  const std::string& destinationFolder() const { return destination_; }
  const JobOptions& options() const { return options_; }
  // Whether the job takes entry `index` (all, unless a selector chose).
  bool isSelected(size_t index) const { return index < selected_.size() && selected_[index]; }
  // Native output path of an entry name.
  std::string outputPathOf(const Bytes& cp932Name) const;

 private:
  // The steps, in the order runDecode calls them.
  void openCipher();
  void checkEntryNames();
  void selectEntries();
  bool surveyOverwrites();
  void findVolumes();
  void checkVolumes();
  void checkOwnVolumes();
  void decryptPayload();
  void checkFiles();
  void restoreAttributes();

  AdvanceResult advanceVolume();
  AdvanceResult advanceCheckFile();
  void closeFiles();
  // Keeps `detail` as the job's failure detail unless one is kept already.
  void noteFailure(FailureDetail detail);
  // A detail that names volume `volume` or entry `index`, with its field.
  static FailureDetail volumeFailure(const JobVolume& volume, std::string field);
  FailureDetail entryFailure(size_t index, std::string field) const;
  AdvanceResult openVolumeAt(size_t index);
  // Opens the folder of `curFile_` as `entryFolder_` (made first, without
  // following links) and notes its own name in `entryLeaf_`; raises with its
  // own line when a link stands in the way.
  bool openEntryFolder();
  // Whether `identity` is one of the files of this archive's volumes.
  bool isOwnVolume(const std::optional<platform::FileIdentity>& identity) const;
  // Whether files go to the destination folder (no sink, not a test).
  bool writesFiles() const { return !options_.sink && !options_.testOnly; }
  // Decodes entry `curFile_` from the stream; raises with its line on failure.
  void decodeEntry(class PayloadStream& stream, bool first);
  // Ends the job after the stream failed, with the line of its failure.
  [[noreturn]] void failStream(const PayloadStream& stream);
  // Checks one entry in the checksum pass: the value computed while it was
  // written, or the file read back; `found` is the value computed.
  bool checksumHolds(size_t index, bool& opened, uint16_t& found);

  // Progress of the entry being deciphered and unpacked, for the window:
  // its stored length deciphered and its size unpacked, both counted as they
  // happen.
  struct EntryProgress {
    bool active = false;
    std::string name;  // UTF-8
    uint64_t stored = 0;
    uint64_t total = 0;
    uint64_t deciphered = 0;
    uint64_t unpacked = 0;
  };
  void startEntryProgress();
  void reportEntryProgress();
  void finishEntryProgress();

  archive::SelfArchive& archive_;
  crypto::Key key_;
  std::string destination_;  // native, ending in "/"
  JobOptions options_;
  std::vector<bool> selected_;       // per entry
  std::vector<bool> checksumKnown_;  // computed while the entry was written
  std::vector<uint16_t> checksums_;  // those values
  std::vector<bool> wroteFile_;      // a new file made by this job stands at the path
  std::vector<bool> nameWasFree_;    // nothing stood at the path in the survey
  uint64_t bytesTotal_ = 0;
  uint64_t bytesDone_ = 0;
  ProgressLog log_;
  bool allFilesOk_ = false;
  FailureDetail failure_;

  std::vector<JobVolume> volumes_;  // stream order, the primary volume last
  size_t curVolume_ = 0;
  size_t curFile_ = 0;

  StdioFile inputFile_;
  EntryProgress progress_;

  std::vector<platform::FileIdentity> ownVolumes_;
  platform::OutputFolder destinationFolder_;  // opened when the first file is written
  platform::OutputFolder entryFolder_;        // the folder of the entry being written
  std::string entryFolderPath_;               // its path below the destination
  bool entryFolderOpen_ = false;
  std::string entryLeaf_;  // the entry's own name in it
};

// Sets up the destination chosen by the user: `folderText` (native) resolved
// against `baseFolder` when relative. A relative folder is created at once
// with its missing ancestors; an absolute one is created when the first file
// is written. Returns the folder with a trailing "/", or an empty string when
// the text is empty or a needed folder cannot be made. With `makeRelative`
// false a relative folder too is left to the first file written.
std::string prepareDestination(std::string_view folderText, std::string_view baseFolder,
                               bool makeRelative = true);

// The fixed text of the overwrite question for `destination` and the paths
// found, with at most 10 listed.
std::string overwriteQuestion(std::string_view destinationUtf8,
                              const std::vector<std::string>& existingUtf8, size_t count);

}  // namespace pel::decode
