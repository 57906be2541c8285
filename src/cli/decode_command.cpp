// `pelmarine decode`: runs the decode job on an archive, with the progress
// lines on stderr and the job's two questions asked on the terminal or
// answered by flags.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "archive/self_archive.h"
#include "cli/commands.h"
#include "cli/terminal_text.h"
#include "crypto/cipher_engine.h"
#include "decode/decode_job.h"
#include "decode/job_lines.h"
#include "platform/codepage.h"
#include "platform/fs_ops.h"
#include "platform/native_path.h"

namespace pel::cli {
namespace {

enum class Answer { Ask, Yes, No };

struct DecodeOptions {
  std::string archive;
  std::string destination = ".";
  std::optional<std::string> key;
  std::optional<std::string> keyFile;
  std::optional<std::string> productId;
  bool yes = false;
  bool noOverwrite = false;
  bool crc = false;
  bool noCrc = false;
  bool quiet = false;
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
  TerminalWindow(const DecodeOptions& options)
      : quiet_(options.quiet),
        overwrite_(options.yes           ? Answer::Yes
                   : options.noOverwrite ? Answer::No
                                         : Answer::Ask),
        checksum_(options.crc     ? Answer::Yes
                  : options.noCrc ? Answer::No
                                  : Answer::Ask) {}

  void addLine(std::string_view utf8Line) override {
    if (quiet_) return;
    // Lines carry names from the archive: shown with controls escaped.
    const std::string line = forTerminal(utf8Line);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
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
    return askYesNo(std::string(decode::lines::ChecksumQuestion), true);
  }
  void flash() override {}

 private:
  bool quiet_;
  Answer overwrite_;
  Answer checksum_;
};

int fail(const std::string& message, int code) {
  std::fprintf(stderr, "pelmarine decode: %s\n", message.c_str());
  return code;
}

int runDecodeCommand(const DecodeOptions& options) {
  archive::SelfArchive archive(options.archive);
  Bytes info;
  if (!archive.composeInfoText(info)) {
    return fail(options.archive + ": not a readable archive (" +
                    forTerminal(archive.lastStatus().detail) + ")",
                kExitFailed);
  }

  if (options.keyFile) {
    archive.keySource = archive::KeySource::KeyFile;
    archive.keyText = *options.keyFile;
  } else {
    std::optional<std::string> typed = options.key ? options.key : options.productId;
    if (!typed) {
      if (!platform::isTerminal(0)) {
        return fail("no key given: use --key, --key-file or --product-id", kExitUsage);
      }
      typed = platform::readTerminalLine("Key: ", false);
      if (!typed) return fail("no key read from the terminal", kExitUsage);
    }
    auto cp932 = platform::utf8ToCp932(*typed);
    if (!cp932) {
      return fail(std::string(options.productId ? "the product identifier" : "the key") +
                      " holds a character that code page 932 cannot write",
                  kExitUsage);
    }
    if (options.productId) {
      archive.keySource = archive::KeySource::ProductId;
      archive.keyText = crypto::productIdKeyText(*cp932);
    } else {
      archive.keySource = archive::KeySource::Text;
      archive.keyText = *cp932;
    }
  }

  // A relative destination is taken from the user's current folder.
  const std::string destination =
      decode::prepareDestination(options.destination, platform::absolutePath("."));
  if (destination.empty()) {
    return fail(options.destination + ": the destination folder cannot be made", kExitFailed);
  }

  platform::reportFileSizeLimitAsError();
  TerminalWindow window(options);
  decode::DecodeJob job(archive, destination);
  const decode::DecodeResult result = job.runDecode(&window);
  switch (result) {
    case decode::DecodeResult::Finished:
      if (!options.quiet) std::fprintf(stderr, "%s\n", decode::lines::ResultFinished.data());
      // Finished, yet the checksum pass found files that differ.
      return job.allFilesOk() ? kExitOk : kExitChecksumFailed;
    case decode::DecodeResult::Declined:
      if (!options.quiet) std::fprintf(stderr, "%s\n", decode::lines::ResultDeclined.data());
      return kExitDeclined;
    case decode::DecodeResult::Failed:
      break;
  }
  if (!options.quiet) std::fprintf(stderr, "%s\n", decode::lines::ResultFailed.data());
  return kExitFailed;
}

}  // namespace

void addDecodeCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<DecodeOptions>();
  CLI::App* cmd = app.add_subcommand(
      "decode",
      "Decode an archive into a folder. Progress lines go to stderr. Exit 0 finished, 1 failed, "
      "2 declined (existing files not overwritten), 3 finished, some files failed the checksum, "
      "64 bad command line, 128 + n ended by signal n.");
  cmd->add_option("ARCHIVE", options->archive, "the archive (primary volume)")->required();
  cmd->add_option("-o,--output", options->destination,
                  "destination folder (default: the current folder); made when missing");
  auto* key = cmd->add_option("--key", options->key,
                              "the key text (visible to other users: prefer the prompt)");
  auto* keyFile = cmd->add_option("--key-file", options->keyFile, "make the key from this file");
  auto* product = cmd->add_option("--product-id", options->productId,
                                  "make the key from this product identifier");
  key->excludes(keyFile)->excludes(product);
  keyFile->excludes(product);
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
      "the checksum pass runs.");
  cmd->callback([options, &exitCode] { exitCode = runDecodeCommand(*options); });
}

}  // namespace pel::cli
