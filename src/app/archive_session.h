// The dialogs' one door to the archive and the decode job.
//
// `ArchiveSession` holds the archive the program was started with (its own
// executable, or an archive named on the command line) and forwards the few
// operations the dialogs need to the archive and decode layers. Texts cross it
// in UTF-8; keys are made by crypto::makeKey. Nothing of the decode
// job itself lives here.
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "archive/self_archive.h"
#include "crypto/key.h"
#include "decode/job_window.h"

namespace pel::app {

// The key source chosen in the main dialog; the values are the list indexes.
using crypto::KeySource;

struct InfoText {
  bool ok = false;  // the payload was read: Decode may be offered
  QString text;     // with "\n" line breaks
};

class ArchiveSession final {
 public:
  // `archivePath` is the file holding the payload; its folder is the program
  // folder, where continuation volumes are looked for.
  explicit ArchiveSession(const std::string& archivePath);
  ~ArchiveSession();
  ArchiveSession(const ArchiveSession&) = delete;
  ArchiveSession& operator=(const ArchiveSession&) = delete;

  // The folder of the archive, ending in a separator.
  QString programFolder() const;
  // Reads the payload header and composes the information text.
  InfoText composeInfoText();
  // Records the destination (a relative one is taken from the program folder)
  // and makes it when it has to be made; false when that fails.
  bool prepareDestination(const QString& folder);
  // The destination recorded by the last successful `prepareDestination`.
  QString destinationFolder() const;
  // Records the key the decode job is given; a relative key-file path is
  // taken from the program folder.
  void setKey(crypto::Key key);
  // Runs the decode job under `window`; the dialogs run it once per program.
  decode::DecodeResult runDecode(decode::JobWindow& window);
  // Why the last job failed, in one English line ("volume 2 (x.002):
  // checksum 1A2B, expected 3C4D"); empty when it did not fail or said nothing.
  QString failureDetail() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pel::app
