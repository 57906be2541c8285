// Reading "ProductId" from a Wine registry file.
//
// system.reg is a text file: a header line, then sections
//   [Software\\Microsoft\\Windows NT\\CurrentVersion] 1700000000
//   "ProductId"="12345-OEM-0000000-00000"
// whose names are relative to the local-machine root. Key names, value names
// and string values are quoted with backslash escapes (\\ \" \n \r \t \0 and
// \xHHHH for a UTF-16 code unit). Names are compared without regard to case,
// as the registry does. The file is read line by line with a bound on the
// line length, so a damaged or hostile file costs at most that much memory.
//
// The key is chosen as the operating-system family would choose it: the NT
// path when the prefix has that key, else the Windows 95 path. The value must
// be a string (plain or expandable) that fits the 259 bytes a registry read
// into a 260-byte buffer can return in code page 932.
#include "app/product_id.h"

#include <QDir>
#include <QFile>
#include <QStringView>

#include <optional>

#include "crypto/cipher_engine.h"
#include "platform/codepage.h"

namespace pel::app {
namespace {

constexpr qint64 kMaxLine = 64 * 1024;
constexpr size_t kMaxValueBytes = 259;

const char* const kNtKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const char* const k95Key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

QString keyOpenFailed() {
  return QStringLiteral("レジストリキーが開けません");
}
QString valueReadFailed() {
  return QStringLiteral("プロダクトIDを取得できません");
}

int hexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// Reads the escaped text after `pos` up to the closing `end` character;
// `pos` is left after it. nullopt when the text is not closed.
std::optional<QString> unescape(const QString& line, qsizetype& pos, QChar end) {
  QString out;
  while (pos < line.size()) {
    const QChar c = line[pos++];
    if (c == end) return out;
    if (c != u'\\') {
      out += c;
      continue;
    }
    if (pos >= line.size()) return std::nullopt;
    const QChar e = line[pos++];
    switch (e.unicode()) {
      case 'n':
        out += u'\n';
        break;
      case 'r':
        out += u'\r';
        break;
      case 't':
        out += u'\t';
        break;
      case '0':
        out += QChar(0);
        break;
      case 'x': {
        char16_t unit = 0;
        int digits = 0;
        while (digits < 4 && pos < line.size() && hexDigit(line[pos]) >= 0) {
          unit = char16_t(unit * 16 + hexDigit(line[pos++]));
          ++digits;
        }
        if (digits == 0) return std::nullopt;
        out += QChar(unit);
        break;
      }
      default:
        out += e;
        break;
    }
  }
  return std::nullopt;
}

// The key name of a section line "[name] stamp", or nullopt for other lines.
std::optional<QString> sectionName(const QString& line) {
  if (!line.startsWith(u'[')) return std::nullopt;
  qsizetype pos = 1;
  return unescape(line, pos, u']');
}

enum class ValueKind { String, Other };
struct Value {
  QString name;
  ValueKind kind = ValueKind::Other;
  QString text;
};

// Parses a value line: "name"=... or @=...; nullopt for anything else.
std::optional<Value> parseValue(const QString& line) {
  Value value;
  qsizetype pos = 0;
  if (line.startsWith(u'@')) {
    pos = 1;
  } else if (line.startsWith(u'"')) {
    pos = 1;
    auto name = unescape(line, pos, u'"');
    if (!name) return std::nullopt;
    value.name = *name;
  } else {
    return std::nullopt;
  }
  if (pos >= line.size() || line[pos] != u'=') return std::nullopt;
  ++pos;
  const QStringView rest = QStringView(line).mid(pos);
  qsizetype quote = -1;
  if (rest.startsWith(u'"')) {
    quote = pos;
  } else if (rest.startsWith(u"str(2):\"")) {
    quote = pos + 7;
  }
  if (quote < 0) return value;  // a number, binary data or another string type
  pos = quote + 1;
  auto text = unescape(line, pos, u'"');
  if (!text) return value;
  value.kind = ValueKind::String;
  value.text = *text;
  return value;
}

struct KeyLookup {
  bool ntKeyFound = false;
  bool key95Found = false;
  std::optional<Value> ntValue;
  std::optional<Value> value95;
};

KeyLookup scan(QFile& file) {
  const QString ntKey = QString::fromLatin1(kNtKey);
  const QString key95 = QString::fromLatin1(k95Key);
  KeyLookup found;
  enum class Section { Other, InNt, In95 } section = Section::Other;
  while (!file.atEnd()) {
    QByteArray raw = file.readLine(kMaxLine);
    if (raw.isEmpty()) break;
    if (!raw.endsWith('\n') && !file.atEnd()) {
      // An overlong line: skip the rest of it, it is neither a section nor
      // a value of interest.
      while (!file.atEnd()) {
        const QByteArray more = file.readLine(kMaxLine);
        if (more.isEmpty() || more.endsWith('\n')) break;
      }
      continue;
    }
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.startsWith(u'[')) {
      const auto name = sectionName(line);
      section = Section::Other;
      if (name && name->compare(ntKey, Qt::CaseInsensitive) == 0) {
        section = Section::InNt;
        found.ntKeyFound = true;
      } else if (name && name->compare(key95, Qt::CaseInsensitive) == 0) {
        section = Section::In95;
        found.key95Found = true;
      }
      continue;
    }
    if (section == Section::Other) continue;
    auto value = parseValue(line);
    if (!value || value->name.compare(u"ProductId", Qt::CaseInsensitive) != 0) continue;
    (section == Section::InNt ? found.ntValue : found.value95) = std::move(value);
  }
  return found;
}

}  // namespace

QString winePrefix() {
  const QString prefix = qEnvironmentVariable("WINEPREFIX");
  if (!prefix.isEmpty()) return prefix;
  return QDir::homePath() + QStringLiteral("/.wine");
}

ProductIdText readProductIdKeyFrom(const QString& systemRegPath) {
  QFile file(systemRegPath);
  if (!file.open(QIODevice::ReadOnly)) return {false, keyOpenFailed(), {}};
  const KeyLookup found = scan(file);
  const std::optional<Value>* value = nullptr;
  if (found.ntKeyFound) {
    value = &found.ntValue;
  } else if (found.key95Found) {
    value = &found.value95;
  } else {
    return {false, keyOpenFailed(), {}};
  }
  if (!*value || (*value)->kind != ValueKind::String) return {false, valueReadFailed(), {}};
  // The value becomes part of a key text hashed as code page 932: it must be
  // representable there and fit the buffer a registry read fills.
  const QString& id = (*value)->text;
  const auto bytes = platform::utf8ToCp932(id.toStdString());
  if (!bytes || bytes->size() > kMaxValueBytes || bytes->find('\0') != std::string::npos) {
    return {false, valueReadFailed(), {}};
  }
  const std::string_view prefix = crypto::kProductIdPrefix;
  return {true, QString::fromLatin1(prefix.data(), qsizetype(prefix.size())) + id, id};
}

ProductIdText readProductIdKey() {
  return readProductIdKeyFrom(winePrefix() + QStringLiteral("/system.reg"));
}

}  // namespace pel::app
