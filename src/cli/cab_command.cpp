// pelmarine cab list|extract|test: plain cabinet files (`cab create` is in
// cab_create_command.cpp).
//
// extract writes every member below the chosen folder (default: the current
// one) and test decodes everything and writes nothing, both following a set
// into its next cabinets (cabset/cabinet_set.h says how, and how members are
// written); list reads the directory of one cabinet only. Every name printed
// has its control characters escaped.
#include <cstdio>
#include <memory>
#include <string>

#include "cab/cab_directory.h"
#include "cab/engine.h"
#include "cabset/cabinet_set.h"
#include "cli/commands.h"
#include "cli/terminal_text.h"
#include "platform/low_io.h"

namespace pel::cli {
namespace {

using namespace pel::cab;

enum class Mode { List, Extract, Test };

struct CabOptions {
  std::string cabinet;
  std::string output;
};

int fail(const std::string& what, int32_t code, const std::string& why) {
  std::fprintf(stderr, "pelmarine: %s: %s%s%s\n", forTerminal(what).c_str(), cabErrorName(code),
               why.empty() ? "" : ": ", forTerminal(why).c_str());
  return kExitFailed;
}

int runExtractOrTest(Mode mode, const CabOptions& o) {
  const cabset::SetOutcome outcome = cabset::runCabinetSet(
      o.cabinet, mode == Mode::Test ? cabset::SetMode::Test : cabset::SetMode::Extract, o.output);
  if (!outcome.ok) return fail(outcome.what, outcome.code, outcome.why);
  if (mode == Mode::Test) std::printf("%s: OK (%d files)\n", o.cabinet.c_str(), outcome.files);
  return kExitOk;
}

std::string attributeText(uint16_t a) {
  std::string t = "------";
  if (a & 0x01) t[0] = 'r';
  if (a & 0x02) t[1] = 'h';
  if (a & 0x04) t[2] = 's';
  if (a & 0x20) t[3] = 'a';
  if (a & 0x40) t[4] = 'x';
  if (a & 0x80) t[5] = 'u';
  return t;
}

int runList(const CabOptions& o) {
  EngineCallbacks cb{platform::lowAlloc, platform::lowFree,  platform::lowOpen, platform::lowRead,
                     platform::lowWrite, platform::lowClose, platform::lowSeek};
  CabErrorCode code = None;
  auto dir = readCabinetDirectory(cb, o.cabinet.c_str(), code);
  if (!dir) return fail(o.cabinet, code, "");
  std::printf("%10s  %-19s  %-6s  %-6s  %-10s  %s\n", "size", "date       time", "attrs", "folder",
              "method", "name");
  for (const auto& f : dir->files) {
    char when[32];
    std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (f.date >> 9),
                  (f.date >> 5) & 0x0Fu, f.date & 0x1Fu, f.time >> 11, (f.time >> 5) & 0x3Fu,
                  (f.time & 0x1Fu) * 2);
    std::string folder;
    uint32_t index = f.folder;
    if (f.folder == kFolderContinuedFromPrev) {
      folder = "prev";
      index = 0;
    } else if (f.folder == kFolderContinuedToNext || f.folder == kFolderContinuedBoth) {
      folder = f.folder == kFolderContinuedToNext ? "next" : "both";
      index = dir->folders.empty() ? 0xFFFF : uint32_t(dir->folders.size() - 1);
    } else {
      folder = std::to_string(f.folder);
    }
    std::string method =
        index < dir->folders.size() ? methodName(dir->folders[index].typeWord) : "?";
    std::printf("%10u  %-19s  %-6s  %-6s  %-10s  %s\n", f.size, when,
                attributeText(f.attributes).c_str(), folder.c_str(), method.c_str(),
                forTerminal(cabset::memberDisplayName(f.name, f.attributes)).c_str());
  }
  if (!dir->nextCabinet.empty())
    std::printf("next cabinet: %s\n",
                forTerminal(cabset::memberDisplayName(dir->nextCabinet, 0)).c_str());
  return kExitOk;
}

}  // namespace

void addCabCommand(CLI::App& app, int& exitCode) {
  CLI::App* cab = app.add_subcommand("cab", "List, extract, test or create plain cabinet files.");
  cab->require_subcommand(1);
  struct Sub {
    const char* name;
    const char* help;
    Mode mode;
  };
  const Sub subs[] = {
      {"list", "list the members: size, date and time, attributes, folder, method, name",
       Mode::List},
      {"extract", "extract every member (following a set into its next cabinets)", Mode::Extract},
      {"test", "decode every member without writing and report the result", Mode::Test},
  };
  for (const Sub& sub : subs) {
    auto options = std::make_shared<CabOptions>();
    CLI::App* cmd = cab->add_subcommand(sub.name, sub.help);
    cmd->add_option("CABINET", options->cabinet, "the cabinet file (first of a set)")->required();
    if (sub.mode == Mode::Extract)
      cmd->add_option("-o,--output", options->output,
                      "destination folder (default: the current folder); made when missing");
    Mode mode = sub.mode;
    cmd->callback([options, mode, &exitCode] {
      exitCode = mode == Mode::List ? runList(*options) : runExtractOrTest(mode, *options);
    });
  }
  addCabCreateCommand(*cab, exitCode);
}

}  // namespace pel::cli
