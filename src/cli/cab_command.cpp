// pelmarine cab list|extract|test: plain cabinet files (`cab create` is in
// cab_create_command.cpp).
//
// extract writes every member below the chosen folder (default: the current
// one) and test decodes everything and writes nothing, both following a set
// into its next cabinets (cabset/cabinet_set.h says how, and how members are
// written); list reads the directory of one cabinet only. Every name printed
// has its control characters escaped. list and test take several cabinets,
// each walked on its own. extract chooses members with --filter patterns
// (exact path, glob, folder), writes them to standard output with --pipe, and
// all three read names without the UTF-8 flag in the character set of
// --encoding.
#include <cstdio>
#include <memory>
#include <string>

#include "cab/cab_directory.h"
#include "cab/engine.h"
#include "cabset/cabinet_set.h"
#include "cli/commands.h"
#include "cli/json_writer.h"
#include "cli/terminal_text.h"
#include "common/name_pattern.h"
#include "platform/codepage.h"
#include "platform/low_io.h"

namespace pel::cli {
namespace {

using namespace pel::cab;

enum class Mode { List, Extract, Test };

// One set for each subcommand. output is the extraction folder and json is used only by list.
struct CabOptions {
  std::vector<std::string> cabinets;
  std::string output;
  std::vector<std::string> filters;
  bool pipe = false;
  std::string encoding;
  bool json = false;
};

// Prints the error name and the optional reason through forTerminal. It returns kExitFailed, so
// callers can assign the result to their status in one step.
int fail(const std::string& what, CabErrorCode code, const std::string& why) {
  std::fprintf(stderr, "pelmarine: %s: %s%s%s\n", forTerminal(what).c_str(), cabErrorName(code),
               why.empty() ? "" : ": ", forTerminal(why).c_str());
  return kExitFailed;
}

int runExtractOrTest(Mode mode, const CabOptions& o) {
  // One selection serves every cabinet, so unused() later names only patterns that selected
  // nothing in any of them.
  NameSelection filter(o.filters);
  cabset::SetOptions options;
  options.encoding = o.encoding;
  // A selector is installed only when patterns are given; otherwise every member is taken.
  if (!o.filters.empty())
    options.select = [&filter](const std::string& name) { return filter.selects(name); };
  if (o.pipe) {
    options.pipe = [](const uint8_t* data, size_t size) {
      // A short write counts as failure of the pipe.
      return std::fwrite(data, 1, size, stdout) == size;
    };
  }
  int status = kExitOk;
  // Each cabinet is run as its own set. A failure is recorded and the loop goes on with the next.
  for (const std::string& cabinet : o.cabinets) {
    const cabset::SetOutcome outcome = cabset::runCabinetSet(
        cabinet, mode == Mode::Test ? cabset::SetMode::Test : cabset::SetMode::Extract, o.output,
        options);
    if (!outcome.ok) {
      status = fail(outcome.what, outcome.code, outcome.why);
      // Where inside the cabinet, in one more line.
      if (!outcome.where.empty()) {
        std::fprintf(stderr, "pelmarine: %s: %s\n", forTerminal(outcome.what).c_str(),
                     forTerminal(outcome.where).c_str());
      }
      continue;
    }
    if (mode == Mode::Test)
      std::printf("%s: OK (%d files)\n", forTerminal(cabinet).c_str(), outcome.files);
  }
  // Buffered output errors can show up only at the flush, so a failed flush also fails the
  // command.
  if (o.pipe && std::fflush(stdout) != 0)
    status = fail("standard output", CabErrorCode::OutputFailed, "");
  // A pattern that selected nothing fails the command even when every cabinet succeeded.
  for (const std::string& unused : filter.unused()) {
    std::fprintf(stderr, "pelmarine: filter \"%s\" selects no member\n",
                 forTerminal(unused).c_str());
    status = kExitFailed;
  }
  return status;
}

std::string attributeText(uint16_t a) {
  // One column each for bits 0x01, 0x02, 0x04, 0x20, 0x40 and 0x80; for example 0x21 gives
  // "r--a--".
  std::string t = "------";
  if (a & 0x01) t[0] = 'r';
  if (a & 0x02) t[1] = 'h';
  if (a & 0x04) t[2] = 's';
  if (a & 0x20) t[3] = 'a';
  if (a & 0x40) t[4] = 'x';
  if (a & 0x80) t[5] = 'u';
  return t;
}

std::string dosDateTime(uint16_t date, uint16_t time, char separator) {
  char when[32];
  // The date holds years since 1980 in bits 15..9, month in 8..5 and day in 4..0. The time holds
  // hour in 15..11, minute in 10..5 and seconds halved in 4..0. Example: time 0x6B4F gives
  // 13:26:30. Fields are not range-checked; they are shown as stored.
  std::snprintf(when, sizeof when, "%04u-%02u-%02u%c%02u:%02u:%02u", 1980u + (date >> 9),
                (date >> 5) & 0x0Fu, date & 0x1Fu, separator, time >> 11, (time >> 5) & 0x3Fu,
                (time & 0x1Fu) * 2);
  return when;
}

// The folder column of a file: its index, or prev/next/both for the spanning
// markers; `index` is the folder whose method applies.
std::string folderText(const CabinetDirectory& dir, const CabinetDirectory::File& f,
                       uint32_t& index) {
  index = f.folder;
  // A file continued from the previous cabinet belongs to this cabinet's first folder.
  if (f.folder == kFolderContinuedFromPrev) {
    index = 0;
    return "prev";
  }
  if (f.folder == kFolderContinuedToNext || f.folder == kFolderContinuedBoth) {
    // Files running on into the next cabinet belong to the last folder. With no folders, 0xFFFF
    // fails every index check, so the method shows as "?".
    index = dir.folders.empty() ? 0xFFFF : uint32_t(dir.folders.size() - 1);
    return f.folder == kFolderContinuedToNext ? "next" : "both";
  }
  return std::to_string(f.folder);
}

void listOne(const CabinetDirectory& dir, const std::string& encoding) {
  // The header's field widths match the rows below, so the columns line up.
  std::printf("%10s  %-19s  %-6s  %-6s  %-10s  %s\n", "size", "date       time", "attrs", "folder",
              "method", "name");
  for (const auto& f : dir.files) {
    uint32_t index = 0;
    const std::string folder = folderText(dir, f, index);
    // A folder index beyond the folder table gives "?" instead of reading past it.
    std::string method = index < dir.folders.size() ? methodName(dir.folders[index].typeWord) : "?";
    std::printf("%10u  %-19s  %-6s  %-6s  %-10s  %s\n", f.size,
                dosDateTime(f.date, f.time, ' ').c_str(), attributeText(f.attributes).c_str(),
                folder.c_str(), method.c_str(),
                forTerminal(cabset::memberDisplayName(f.name, f.attributes, encoding)).c_str());
  }
  // The next cabinet's name is shown with attributes 0, so it is read in the character set of
  // --encoding.
  if (!dir.nextCabinet.empty())
    std::printf("next cabinet: %s\n",
                forTerminal(cabset::memberDisplayName(dir.nextCabinet, 0, encoding)).c_str());
}

void addJsonCabinet(JsonWriter& w, const std::string& path, const CabinetDirectory& dir,
                    const std::string& encoding) {
  w.beginObject();
  w.key("cabinet");
  w.string(path);
  w.key("set_id");
  w.number(dir.setId);
  w.key("index");
  w.number(dir.index);
  w.key("next_cabinet");
  if (dir.nextCabinet.empty())
    w.null();
  else
    w.string(cabset::memberDisplayName(dir.nextCabinet, 0, encoding));
  w.key("folders");
  w.beginArray();
  for (const auto& folder : dir.folders) {
    w.beginObject();
    w.key("method");
    w.string(methodName(folder.typeWord));
    w.key("blocks");
    w.number(folder.blockCount);
    w.endObject();
  }
  w.endArray();
  w.key("files");
  w.beginArray();
  for (const auto& f : dir.files) {
    uint32_t index = 0;
    const std::string folder = folderText(dir, f, index);
    w.beginObject();
    w.key("name");
    w.string(cabset::memberDisplayName(f.name, f.attributes, encoding));
    w.key("size");
    w.number(f.size);
    w.key("folder");
    // Digits mean a real folder index, written as a number; the spanning markers are written as
    // strings.
    if (folder[0] >= '0' && folder[0] <= '9')
      w.number(f.folder);
    else
      w.string(folder);
    w.key("method");
    w.string(index < dir.folders.size() ? methodName(dir.folders[index].typeWord) : "?");
    w.key("attributes");
    w.number(f.attributes);
    // MS-DOS times carry no time zone: written as stored.
    w.key("time");
    w.string(dosDateTime(f.date, f.time, 'T'));
    w.endObject();
  }
  w.endArray();
  w.endObject();
}

int runList(const CabOptions& o) {
  // readCabinetDirectory gets the low-level platform allocation and file functions.
  EngineCallbacks cb{platform::lowAlloc, platform::lowFree,  platform::lowOpen, platform::lowRead,
                     platform::lowWrite, platform::lowClose, platform::lowSeek};
  int status = kExitOk;
  JsonWriter w;
  // In JSON mode every cabinet goes into one document, written at the end; cabinets that fail are
  // left out and reported on standard error.
  if (o.json) {
    w.beginObject();
    w.key("cabinets");
    w.beginArray();
  }
  bool first = true;
  for (const std::string& cabinet : o.cabinets) {
    CabErrorCode code = CabErrorCode::None;
    auto dir = readCabinetDirectory(cb, cabinet.c_str(), code);
    if (!dir) {
      status = fail(cabinet, code, "");
      continue;
    }
    if (o.json) {
      addJsonCabinet(w, cabinet, *dir, o.encoding);
      continue;
    }
    // With several cabinets, each listing gets a heading, with a blank line before every heading
    // but the first.
    if (o.cabinets.size() > 1)
      std::printf("%s%s:\n", first ? "" : "\n", forTerminal(cabinet).c_str());
    first = false;
    listOne(*dir, o.encoding);
  }
  if (o.json) {
    w.endArray();
    w.endObject();
    std::fwrite(w.text().data(), 1, w.text().size(), stdout);
  }
  return status;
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
    // Each subcommand has its own options, shared with its callback, which keeps them alive until
    // parsing runs it.
    auto options = std::make_shared<CabOptions>();
    CLI::App* cmd = cab->add_subcommand(sub.name, sub.help);
    // extract takes exactly one cabinet (the first of a set), while list and test take several.
    if (sub.mode == Mode::Extract) {
      cmd->add_option("CABINET", options->cabinets, "the cabinet file (first of a set)")
          ->required()
          ->expected(1);
      auto* output =
          cmd->add_option("-o,--output", options->output,
                          "destination folder (default: the current folder); made when missing");
      cmd->add_option("-F,--filter", options->filters,
                      "extract only the members this pattern selects (repeatable): a member's "
                      "path, a glob (*, ?, [...]; * matches / too) or a folder; \\ counts as /. "
                      "A filter that selects nothing fails the command")
          ->allow_extra_args(false);
      auto* pipe = cmd->add_flag("-p,--pipe", options->pipe,
                                 "write the members' bytes to standard output, nothing to disk");
      // Piping sends the bytes to standard output, so an output folder cannot be given with it.
      pipe->excludes(output);
    } else {
      cmd->add_option("CABINET", options->cabinets, "the cabinet files, each walked on its own")
          ->required();
    }
    cmd->add_option("-e,--encoding", options->encoding,
                    "character set (an iconv name such as CP437 or ISO-8859-1) of member names "
                    "without the UTF-8 flag; default: UTF-8 when valid, else CP932");
    if (sub.mode == Mode::List)
      cmd->add_flag("--json", options->json,
                    "print one JSON document: cabinets, each with set_id, index, next_cabinet, "
                    "folders (method, blocks) and files (name, size, folder, method, "
                    "attributes, time as stored: MS-DOS times carry no time zone)");
    Mode mode = sub.mode;
    cmd->callback([options, mode, &exitCode] {
      // A character set is checked by converting an empty string with it, so an unknown name fails
      // before any cabinet is opened.
      if (!options->encoding.empty() && !platform::charsetToUtf8("", options->encoding)) {
        std::fprintf(stderr, "pelmarine: unknown character set \"%s\"\n",
                     forTerminal(options->encoding).c_str());
        exitCode = kExitUsage;
        return;
      }
      exitCode = mode == Mode::List ? runList(*options) : runExtractOrTest(mode, *options);
    });
  }
  // create is added after the three readers, under the same cab command.
  addCabCreateCommand(*cab, exitCode);
}

}  // namespace pel::cli
