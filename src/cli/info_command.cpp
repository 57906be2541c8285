// `pelmarine info`: the information text of an archive and, when the file
// list is known, one line per file.
//
// The text is the one the dialog shows, converted to UTF-8, with its CRLF
// line breaks written as LF for the terminal. A key (text, key file or
// product identifier) is proved against the key-check block before anything
// else is read with it; a withheld file list is then deciphered and listed.
// File lines are tab-separated: name, size, checksum (4 hex digits),
// attributes (2 hex digits), creation, last-access and last-write times in
// ISO 8601 UTC.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "archive/info_texts.h"
#include "archive/self_archive.h"
#include "cli/commands.h"
#include "cli/json_writer.h"
#include "cli/key_options.h"
#include "cli/terminal_text.h"
#include "platform/codepage.h"
#include "platform/native_path.h"

namespace pel::cli {
namespace {

struct InfoOptions {
  std::string archive;
  KeyOptions key;
  bool json = false;
};

constexpr std::string_view kKeyNotMade = "解除キーの作製に失敗";
constexpr std::string_view kListError = "元データリストエラー";

// The information text for the terminal: CRLF as LF, controls escaped.
std::string infoForTerminal(const Bytes& cp932) {
  return forTerminal(platform::cp932LinesToUtf8(cp932), Layout::KeepLines);
}

// Writes `text` and ends the line unless the text already ends one.
void printLine(std::FILE* to, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), to);
  if (text.empty() || text.back() != '\n') std::fputc('\n', to);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = unsigned(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = int64_t(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// FILETIME (100 ns since 1601-01-01 UTC) as ISO 8601 UTC; the fraction of a
// second is written only when there is one.
std::string formatFileTime(uint64_t fileTime) {
  constexpr uint64_t kTicksPerSecond = 10000000;
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  const int64_t seconds = int64_t(fileTime / kTicksPerSecond) - kSecondsFrom1601To1970;
  const unsigned fraction = unsigned(fileTime % kTicksPerSecond);
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t year = 0;
  unsigned month = 0, day = 0;
  civilFromDays(days, year, month, day);
  char buffer[64];
  int n =
      std::snprintf(buffer, sizeof buffer, "%04" PRId64 "-%02u-%02uT%02u:%02u:%02u", year, month,
                    day, unsigned(rest / 3600), unsigned(rest / 60 % 60), unsigned(rest % 60));
  std::string out(buffer, size_t(n));
  if (fraction != 0) {
    std::snprintf(buffer, sizeof buffer, ".%07u", fraction);
    out += buffer;
  }
  out += 'Z';
  return out;
}

// The archive as one JSON document: the information text, the volumes, the
// state of the list and, when it is known, its entries.
void printJson(const archive::SelfArchive& archive, const std::string& path, const Bytes& text,
               bool listKnown) {
  JsonWriter w;
  w.beginObject();
  w.key("archive");
  w.string(path);
  w.key("information_text");
  w.string(platform::cp932LinesToUtf8(text));
  w.key("hint");
  if (archive.header.has(archive::flags::kHintPresent))
    w.string(platform::cp932ToUtf8(archive.hintText));
  else
    w.null();
  w.key("volumes");
  w.beginArray();
  for (const Bytes& name : archive.volumeNames) w.string(platform::cp932ToUtf8(name));
  w.string(platform::fileNameOf(archive.modulePath));
  w.endArray();
  w.key("list_enciphered");
  w.boolean(archive.header.has(archive::flags::kFileListEnciphered));
  w.key("file_count");
  w.number(archive.fileCount);
  w.key("entries");
  if (!listKnown) {
    w.null();
  } else {
    w.beginArray();
    for (const archive::FileEntry& e : archive.files) {
      w.beginObject();
      w.key("name");
      w.string(platform::cp932ToUtf8(e.name));
      w.key("path");
      w.string(platform::nativePathFromArchiveName(e.name));
      w.key("size");
      w.number(e.size);
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04X", unsigned(e.checksum));
      w.key("checksum");
      w.string(hex);
      w.key("attributes");
      w.number(e.attributes);
      w.key("read_only");
      w.boolean((e.attributes & 0x01) != 0);
      w.key("creation_time");
      w.string(formatFileTime(e.creationTime));
      w.key("last_access_time");
      w.string(formatFileTime(e.lastAccessTime));
      w.key("last_write_time");
      w.string(formatFileTime(e.lastWriteTime));
      w.endObject();
    }
    w.endArray();
  }
  w.endObject();
  std::fwrite(w.text().data(), 1, w.text().size(), stdout);
}

int runInfo(const InfoOptions& options) {
  archive::SelfArchive archive(options.archive);
  Bytes text;
  if (!archive.composeInfoText(text)) {
    if (!options.json) printLine(stdout, infoForTerminal(text));
    std::fprintf(stderr, "pelmarine info: %s\n", forTerminal(archive.lastStatus().detail).c_str());
    return kExitFailed;
  }
  if (!options.json) printLine(stdout, infoForTerminal(text));

  const KeyChoice key = keyFromOptions(options.key, "info", KeyPrompt::None);
  if (key.exitCode != 0) return key.exitCode;
  const bool haveKey = key.key.has_value();
  if (haveKey) {
    switch (archive.unlock(*key.key)) {
      case archive::UnlockResult::Unlocked:
        break;
      case archive::UnlockResult::NoEngine:
      case archive::UnlockResult::KeyNotMade:
        printLine(stderr, kKeyNotMade);
        return kExitFailed;
      case archive::UnlockResult::WrongKey:
        printLine(stderr, archive::texts::kWrongKeyUtf8);
        return kExitFailed;
      case archive::UnlockResult::ListFailed:
        printLine(stderr, kListError);
        std::fprintf(stderr, "pelmarine info: %s\n",
                     forTerminal(archive.lastStatus().detail).c_str());
        return kExitFailed;
    }
  }

  const bool listKnown = !archive.header.has(archive::flags::kFileListEnciphered) || haveKey;
  if (options.json) {
    printJson(archive, options.archive, text, listKnown);
    return kExitOk;
  }
  if (!listKnown) return kExitOk;
  std::printf("\n");
  for (const archive::FileEntry& e : archive.files) {
    const std::string name = forTerminal(platform::cp932ToUtf8(e.name));
    std::printf("%s\t%" PRIu32 "\t%04X\t%02X\t%s\t%s\t%s\n", name.c_str(), e.size,
                unsigned(e.checksum), unsigned(e.attributes),
                formatFileTime(e.creationTime).c_str(), formatFileTime(e.lastAccessTime).c_str(),
                formatFileTime(e.lastWriteTime).c_str());
  }
  return kExitOk;
}

}  // namespace

void addInfoCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* cmd = app.add_subcommand(
      "info",
      "Show an archive's information text and, when the file list is known, one tab-separated "
      "line per file: name, size, checksum, attributes, creation, last-access and last-write "
      "time (UTC). Exit 0 shown, 1 damaged archive or refused key, 64 bad command line (a key "
      "that code page 932 cannot write included).");
  cmd->add_option("ARCHIVE", options->archive, "the archive (primary volume)")->required();
  addKeyOptions(cmd, options->key, "prove this key text and list a withheld list");
  cmd->add_flag("--json", options->json,
                "print one JSON document instead: archive, information_text, hint, volumes "
                "(stream order, this file last), list_enciphered, file_count and entries (name, "
                "path, size, checksum, attributes, read_only, creation_time, last_access_time, "
                "last_write_time in ISO 8601 UTC; null while an enciphered list has no key)");
  cmd->footer("Line breaks of the information text are written as LF.");
  cmd->callback([options, &exitCode] { exitCode = runInfo(*options); });
}

}  // namespace pel::cli
