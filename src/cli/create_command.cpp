// `pelmarine create`: packs files and folders into an archive (see
// archive/packer.h for the names and the one cabinet per entry).
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/packer.h"
#include "archive/payload_writer.h"
#include "cabwriter/cab_writer.h"
#include "cli/commands.h"
#include "cli/key_options.h"
#include "crypto/cipher_engine.h"
#include "platform/codepage.h"

namespace pel::cli {
namespace {

// Filled in by the options that addCreateCommand binds; fields left untouched keep these defaults,
// which the helpers below read as "not given".
struct CreateOptions {
  std::string output;
  std::string stub;
  KeyOptions key;
  std::optional<std::string> hint;
  bool encipherList = false;
  uint64_t volumeSize = 0;
  std::string method = "mszip";
  // Stays 0 unless --lzx-level is given, because that option only accepts 1 to 3; compressionOf
  // reads 0 as "keep the level that parseCompression chose".
  int lzxLevel = 0;
  std::vector<std::string> paths;
};

// Returns nullopt after printing one message in which `what` names the text that failed, so
// callers only need to stop.
std::optional<Bytes> cp932From(const std::string& utf8, const char* what) {
  auto cp932 = platform::utf8ToCp932(utf8);
  if (!cp932) {
    std::fprintf(stderr, "pelmarine create: %s holds a character that code page 932 cannot write\n",
                 what);
  }
  return cp932;
}

// The compression of every entry's cabinet, from --method and --lzx-level;
// nullopt after a usage message.
std::optional<cab::Compression> compressionOf(const CreateOptions& options) {
  std::string why;
  std::optional<cab::Compression> method = cab::parseCompression(options.method, &why);
  // "none" is refused here even when parseCompression accepts it; the reason suffix is printed
  // only when parsing itself failed, so --method none gets the bare usage line.
  if (!method || options.method == "none") {
    std::fprintf(stderr,
                 "pelmarine create: --method must be stored, mszip, lzx[:WINDOW] or "
                 "quantum[:LEVEL[:WINDOW]]%s%s\n",
                 method ? "" : ": ", method ? "" : why.c_str());
    return std::nullopt;
  }
  // Only LZX takes a level: for example, --method mszip with --lzx-level 2 is a usage error, while
  // lzx:18 with --lzx-level 3 overrides the parsed level with 3.
  if (options.lzxLevel != 0) {
    if (method->method != cab::WriterMethod::Lzx) {
      std::fprintf(stderr, "pelmarine create: --lzx-level goes with --method lzx\n");
      return std::nullopt;
    }
    method->level = options.lzxLevel;
  }
  return method;
}

// Keys `engine` from the key options or the terminal; when that fails, the
// exit code of the command, its message printed.
std::optional<int> installKeyFrom(const CreateOptions& options, crypto::Cast128Engine& engine) {
  // KeyPrompt::Twice asks twice at the terminal when no key option was given; a missing key
  // returns the exit code keyFromOptions chose.
  const KeyChoice key = keyFromOptions(options.key, "create", KeyPrompt::Twice);
  if (!key.key) return key.exitCode;
  if (!crypto::installKey(engine, *key.key)) {
    std::fprintf(stderr, "pelmarine create: %s: the key file is missing, empty or misnamed\n",
                 key.key->text.c_str());
    return kExitFailed;
  }
  return std::nullopt;
}

// The archive's own options: output, stub, hint, list, volumes; nullopt
// after a usage message.
std::optional<archive::PayloadOptions> payloadOptionsOf(const CreateOptions& options) {
  archive::PayloadOptions payload;
  payload.primaryPath = options.output;
  payload.stubPath = options.stub;
  if (options.hint) {
    auto hint = cp932From(*options.hint, "the hint");
    // A hint that code page 932 cannot write ends the command with kExitUsage, after the key has
    // already been read.
    if (!hint) return std::nullopt;
    payload.hintText = *hint;
    payload.showHint = true;
  }
  payload.withholdList = options.encipherList;
  payload.volumeSize = options.volumeSize;
  return payload;
}

// One item per file below the paths given, measured, with `method`.
archive::WriteStatus collectItems(const CreateOptions& options, const cab::Compression& method,
                                  std::vector<archive::PackItem>& items) {
  archive::WriteStatus status =
      archive::collectFiles(options.paths, items, [](const std::string& path) {
        std::fprintf(stderr, "pelmarine create: %s: not a file or folder, skipped\n", path.c_str());
      });
  // Stops at the first item whose measure fails, so later items are left unmeasured and that
  // status is returned.
  for (size_t i = 0; status && i < items.size(); ++i) {
    items[i].compression = method;
    status = archive::measure(items[i]);
  }
  return status;
}

int runCreateCommand(const CreateOptions& options) {
  // The compression is checked before the key, so a bad --method fails before any terminal prompt.
  const std::optional<cab::Compression> method = compressionOf(options);
  if (!method) return kExitUsage;
  crypto::Cast128Engine engine;
  if (const std::optional<int> failed = installKeyFrom(options, engine)) return *failed;
  const std::optional<archive::PayloadOptions> payload = payloadOptionsOf(options);
  if (!payload) return kExitUsage;

  std::vector<archive::PackItem> items;
  archive::WriteStatus status = collectItems(options, *method, items);
  std::vector<std::string> continuations;
  // Packing runs only if every file was collected and measured; one message covers a failure at
  // either stage.
  if (status) status = archive::packArchive(*payload, engine, items, &continuations);
  if (!status) {
    std::fprintf(stderr, "pelmarine create: %s\n", status.error.c_str());
    return kExitFailed;
  }
  // Example summary line: "out.exe: 3 files", followed by ", NAME" for each name that packArchive
  // put in continuations.
  std::fprintf(stderr, "%s: %zu files", options.output.c_str(), items.size());
  for (const std::string& v : continuations) std::fprintf(stderr, ", %s", v.c_str());
  std::fprintf(stderr, "\n");
  return kExitOk;
}

}  // namespace

void addCreateCommand(CLI::App& app, int& exitCode) {
  // Held by shared_ptr because CLI11 writes into these fields through references, and the callback
  // runs after this function has returned; capturing the pointer keeps the fields alive until
  // then.
  auto options = std::make_shared<CreateOptions>();
  CLI::App* cmd = app.add_subcommand(
      "create",
      "Pack files and folders into an archive. A folder contributes the files below it, named "
      "relative to it; a file contributes itself under its own name.");
  cmd->add_option("-o,--output", options->output, "the archive (primary volume) to write")
      ->required();
  cmd->add_option("--stub", options->stub,
                  "an executable put before the payload; without it the archive has no stub "
                  "and is opened with `pelmarine decode` or the dialog program");
  addKeyOptions(cmd, options->key, "the key text");
  cmd->add_option("--hint", options->hint, "a hint about the key, shown before decoding");
  cmd->add_flag("--encipher-list", options->encipherList,
                "withhold the file list until the key is given");
  cmd->add_option("--volume-size", options->volumeSize,
                  "split: largest size in bytes of a continuation volume OUT.001, OUT.002 ...")
      ->check(CLI::Range(uint64_t(64), uint64_t(0xFFFFFFFF)));
  cmd->add_option("--method", options->method,
                  "compression of each file's cabinet: stored, mszip (default), lzx[:WINDOW] "
                  "with WINDOW 15..21 (default 21), or quantum[:LEVEL[:WINDOW]] with LEVEL "
                  "1..7 (default 4) and WINDOW 10..21 (default 21); WINDOW is the exponent of "
                  "the window size");
  cmd->add_option("--lzx-level", options->lzxLevel,
                  "LZX effort: 1 fast, 2 lazy matching (default), 3 near-optimal parse (slow)")
      ->check(CLI::Range(1, 3));
  // Required, so at least one PATH must be given; a path that is neither a file nor a folder is
  // reported and skipped in collectItems.
  cmd->add_option("PATH", options->paths, "files and folders to pack")->required();
  cmd->footer("Without a key option the key is read twice from the terminal without echo.");
  // Runs only when `create` is chosen, after all options are parsed; exitCode must outlive the
  // parse.
  cmd->callback([options, &exitCode] { exitCode = runCreateCommand(*options); });
}

}  // namespace pel::cli
