#include "app/archive_session.h"

#include <QFile>

#include "decode/decode_job.h"
#include "platform/codepage.h"
#include "platform/native_path.h"

namespace pel::app {
namespace {

// Native paths are byte strings; Qt decodes them with the locale's file-name
// encoding, and encodes them back the same way.
QString fromNative(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}
std::string toNative(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

}  // namespace

struct ArchiveSession::State {
  explicit State(const std::string& path) : archive(path) {}
  archive::SelfArchive archive;
  std::string destination;  // native, ending in "/"; empty until prepared
  crypto::Key key;
  QString failureDetail;  // of the last job, when it failed
};

ArchiveSession::ArchiveSession(const std::string& archivePath)
    : state_(std::make_unique<State>(archivePath)) {}

ArchiveSession::~ArchiveSession() = default;

QString ArchiveSession::programFolder() const {
  return fromNative(state_->archive.programFolder);
}

InfoText ArchiveSession::composeInfoText() {
  Bytes text;
  InfoText info;
  info.ok = state_->archive.composeInfoText(text);
  info.text = QString::fromStdString(platform::cp932ToUtf8(text));
  info.text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return info;
}

bool ArchiveSession::prepareDestination(const QString& folder) {
  std::string prepared =
      decode::prepareDestination(toNative(folder), state_->archive.programFolder);
  if (prepared.empty()) return false;
  state_->destination = std::move(prepared);
  return true;
}

QString ArchiveSession::destinationFolder() const {
  return fromNative(state_->destination);
}

void ArchiveSession::setKey(crypto::Key key) {
  // A relative key-file path names a file beside the archive, as volume names
  // do, whatever the process's current folder.
  if (key.source == KeySource::KeyFile && !key.text.empty() && key.text[0] != '/')
    key.text = platform::joinPath(state_->archive.programFolder, key.text);
  state_->key = std::move(key);
}

decode::DecodeResult ArchiveSession::runDecode(decode::JobWindow& window) {
  decode::DecodeJob job(state_->archive, state_->key, state_->destination);
  const decode::DecodeResult result = job.runDecode(&window);
  state_->failureDetail = result == decode::DecodeResult::Failed
                              ? QString::fromStdString(job.failureDetail().describe())
                              : QString();
  return result;
}

QString ArchiveSession::failureDetail() const {
  return state_->failureDetail;
}

}  // namespace pel::app
