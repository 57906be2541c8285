// `pelmarine decode` and `pelmarine test`: run the decode job on an archive,
// with the progress lines on stderr and the job's two questions asked on the
// terminal or answered by flags.
//
// decode takes patterns that select entries, or writes the selected entries'
// bytes to standard output (-c) instead of a folder; test decodes and checks
// everything and writes nothing. On a terminal a live progress line stands
// below the job's lines while entries are decoded.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "archive/self_archive.h"
#include "cli/commands.h"
#include "cli/key_options.h"
#include "cli/live_progress.h"
#include "cli/terminal_text.h"
#include "common/name_pattern.h"
#include "decode/decode_job.h"
#include "decode/job_lines.h"
#include "platform/fs_ops.h"
#include "platform/native_path.h"
#include "platform/terminal.h"

namespace pel::cli {
namespace {

enum class Answer { Ask, Yes, No };

struct DecodeOptions {
  std::string archive;
  std::string destination = ".";
  KeyOptions key;
  bool yes = false;
  bool noOverwrite = false;
  bool crc = false;
  bool noCrc = false;
  bool quiet = false;
  bool toStdout = false;
  bool test = false;
  std::vector<std::string> patterns;
};

// Questions go to the terminal only when both ends of the conversation are one.
bool interactive() {
  return platform::isTerminal(0) && platform::isTerminal(2);
}

bool askYesNo(const std::string& question, bool defaultYes) {
  std::fprintf(stderr, "%s\n", question.c_str());
  std::fflush(stderr);
  auto line = platform::readTerminalLine(defaultYes ? "[Y/n] " : "[y/N] ", true);
  if (!line || line->empty()) return defaultYes;
  const char c = (*line)[0];
  return c == 'y' || c == 'Y';
}

// The job's window on a terminal: lines on stderr as they come.
class TerminalWindow final : public decode::JobWindow {
 public:
  TerminalWindow(const DecodeOptions& options, LiveProgress& progress)
      : progress_(progress),
        quiet_(options.quiet),
        overwrite_(options.yes           ? Answer::Yes
                   : options.noOverwrite ? Answer::No
                                         : Answer::Ask),
        checksum_(options.crc     ? Answer::Yes
                  : options.noCrc ? Answer::No
                                  : Answer::Ask) {}

  void addLine(std::string_view utf8Line) override {
    if (quiet_) return;
    // Lines carry names from the archive: shown with controls escaped.
    progress_.printLine(forTerminal(utf8Line));
  }
  void pumpMessages() override {}
  bool askOverwrite(std::string_view utf8Question) override {
    if (overwrite_ != Answer::Ask) return overwrite_ == Answer::Yes;
    if (!interactive()) return false;  // as a job without a window: decline
    return askYesNo(forTerminal(utf8Question, Layout::KeepLines), false);
  }
  bool askChecksumPass() override {
    if (checksum_ != Answer::Ask) return checksum_ == Answer::Yes;
    if (!interactive()) return true;  // as a job without a window: check
    return askYesNo(std::string(decode::lines::kChecksumQuestion), true);
  }
  void flash() override {}

 private:
  LiveProgress& progress_;
  bool quiet_;
  Answer overwrite_;
  Answer checksum_;
};

const char* commandName(const DecodeOptions& options) {
  return options.test ? "pelmarine test" : "pelmarine decode";
}

// After a failure, the job's cause in one English line below its own lines
// (none with --quiet, which shows no lines):
// "pelmarine: volume 2 (x.002): checksum 1A2B, expected 3C4D". Names in it
// come from the archive and are escaped.
void printFailureDetail(const decode::DecodeJob& job) {
  const decode::FailureDetail& detail = job.failureDetail();
  if (detail.empty()) return;
  std::fprintf(stderr, "pelmarine: %s\n", forTerminal(detail.describe()).c_str());
}

int fail(const DecodeOptions& options, const std::string& message, int code) {
  std::fprintf(stderr, "%s: %s\n", commandName(options), message.c_str());
  return code;
}

// Entries chosen by the patterns of the command line; a pattern that selects
// nothing refuses the choice.
class PatternSelector final : public decode::EntrySelector {
 public:
  explicit PatternSelector(const std::vector<std::string>& patterns) : selection_(patterns) {}
  bool selects(size_t, const archive::FileEntry& entry) override {
    return selection_.selects(platform::nativePathFromArchiveName(entry.name));
  }
  bool accept() override { return selection_.unused().empty(); }
  std::vector<std::string> unused() const { return selection_.unused(); }

 private:
  NameSelection selection_;
};

// The selected entries' bytes, one after another, on standard output.
class StdoutSink final : public decode::EntrySink {
 public:
  bool beginEntry(size_t, const archive::FileEntry&) override { return true; }
  bool write(const uint8_t* data, size_t size) override {
    return std::fwrite(data, 1, size, stdout) == size;
  }
  bool endEntry() override { return std::fflush(stdout) == 0; }
};

int runDecodeCommand(const DecodeOptions& options) {
  archive::SelfArchive archive(options.archive);
  Bytes info;
  if (!archive.composeInfoText(info)) {
    return fail(options,
                options.archive + ": not a readable archive (" +
                    forTerminal(archive.lastStatus().detail) + ")",
                kExitFailed);
  }

  const KeyChoice key =
      keyFromOptions(options.key, options.test ? "test" : "decode", KeyPrompt::Once);
  if (!key.key) return key.exitCode;

  // A relative destination is taken from the user's current folder. With
  // patterns it is made only when the first file is written, so that a
  // pattern that selects nothing leaves nothing behind.
  const bool writesFolder = !options.test && !options.toStdout;
  std::string destination;
  if (writesFolder) {
    destination = decode::prepareDestination(options.destination, platform::absolutePath("."),
                                             options.patterns.empty());
    if (destination.empty()) {
      return fail(options, options.destination + ": the destination folder cannot be made",
                  kExitFailed);
    }
  }

  platform::reportFileSizeLimitAsError();
  LiveProgress progress(stderr, !options.quiet && platform::isTerminal(2));
  TerminalWindow window(options, progress);
  PatternSelector selector(options.patterns);
  StdoutSink sink;
  decode::JobOptions jobOptions;
  if (!options.patterns.empty()) jobOptions.selector = &selector;
  if (options.toStdout) jobOptions.sink = &sink;
  jobOptions.testOnly = options.test;
  jobOptions.progress = &progress;
  decode::DecodeJob job(archive, *key.key, destination, jobOptions);
  const decode::DecodeResult result = job.runDecode(&window);
  progress.finished();
  for (const std::string& unused : selector.unused()) {
    std::fprintf(stderr, "%s: pattern \"%s\" selects no entry\n", commandName(options),
                 forTerminal(unused).c_str());
  }
  switch (result) {
    case decode::DecodeResult::Finished:
      if (!options.quiet) std::fprintf(stderr, "%s\n", decode::lines::kResultFinished.data());
      if (!options.quiet && !job.allFilesOk()) printFailureDetail(job);
      // A test passes only when every checksum held; a decode that finished
      // with files that differ says so by its own code.
      if (options.test) return job.allFilesOk() ? kExitOk : kExitFailed;
      return job.allFilesOk() ? kExitOk : kExitChecksumFailed;
    case decode::DecodeResult::Declined:
      if (!options.quiet) std::fprintf(stderr, "%s\n", decode::lines::kResultDeclined.data());
      return kExitDeclined;
    case decode::DecodeResult::Failed:
      break;
  }
  if (!options.quiet) std::fprintf(stderr, "%s\n", decode::lines::kResultFailed.data());
  if (!options.quiet) printFailureDetail(job);
  return kExitFailed;
}

}  // namespace

void addTestCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<DecodeOptions>();
  options->test = true;
  CLI::App* cmd = app.add_subcommand(
      "test",
      "Run the whole decode job (volume checks, key check, every entry decoded, every "
      "checksum compared) and write nothing anywhere. Progress lines go to stderr. Exit 0 when "
      "the archive is whole and every checksum holds, 1 otherwise, 64 bad command line, 128 + n "
      "ended by signal n.");
  cmd->add_option("ARCHIVE", options->archive, "the archive (primary volume)")->required();
  addKeyOptions(cmd, options->key, "the key text (visible to other users: prefer the prompt)");
  cmd->add_flag("-q,--quiet", options->quiet, "no progress lines");
  cmd->footer(
      "Without a key option the key is read from the terminal without echo. On a terminal a "
      "live line shows the bytes done, percent, rate and time left.");
  cmd->callback([options, &exitCode] { exitCode = runDecodeCommand(*options); });
}

void addDecodeCommand(CLI::App& app, int& exitCode) {
  addTestCommand(app, exitCode);
  auto options = std::make_shared<DecodeOptions>();
  CLI::App* cmd = app.add_subcommand(
      "decode",
      "Decode an archive into a folder, or the entries chosen by PATTERNs. Progress lines go to "
      "stderr. Exit 0 finished, 1 failed (a pattern that selects nothing included), 2 declined "
      "(existing files not overwritten), 3 finished, some files failed the checksum, 64 bad "
      "command line, 128 + n ended by signal n.");
  cmd->add_option("ARCHIVE", options->archive, "the archive (primary volume)")->required();
  cmd->add_option("PATTERN", options->patterns,
                  "decode only the entries selected: an entry's path (docs/guide.txt), a glob "
                  "(*, ?, [...]; * matches / too) or a folder (docs selects all below docs/); "
                  "\\ counts as /");
  auto* output = cmd->add_option("-o,--output", options->destination,
                                 "destination folder (default: the current folder); made when "
                                 "missing");
  auto* toStdout = cmd->add_flag("-c,--stdout", options->toStdout,
                                 "write the selected entries' bytes, in archive order, to "
                                 "standard output and nothing to disk");
  toStdout->excludes(output);
  addKeyOptions(cmd, options->key, "the key text (visible to other users: prefer the prompt)");
  auto* yes = cmd->add_flag("--yes", options->yes, "overwrite existing files without asking");
  auto* no = cmd->add_flag("--no-overwrite", options->noOverwrite,
                           "never overwrite: existing files decline the job");
  yes->excludes(no);
  auto* crc = cmd->add_flag("--crc", options->crc, "run the checksum pass without asking");
  auto* noCrc = cmd->add_flag("--no-crc", options->noCrc, "skip the checksum pass");
  crc->excludes(noCrc);
  cmd->add_flag("-q,--quiet", options->quiet, "no progress lines");
  cmd->footer(
      "Without a key option the key is read from the terminal without echo. Without a terminal "
      "and without --yes/--no-overwrite or --crc/--no-crc, existing files decline the job and "
      "the checksum pass runs. With --stdout nothing is overwritten and no question about it is "
      "asked. On a terminal a live line shows the bytes done, percent, rate and time left.");
  cmd->callback([options, &exitCode] { exitCode = runDecodeCommand(*options); });
}

}  // namespace pel::cli
