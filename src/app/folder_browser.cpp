/*
 * Runs a non-native QFileDialog limited to folders and routes its events back to a FolderBrowser.
 * browse builds the dialog and keeps it in dialogWindow_ while it runs, so onInitialized can
 * preselect the initial folder and show the status line. FolderDialog::accept hands a typed name
 * that is no folder to onValidateFailed. An optional root keeps navigation inside it.
 */
#include "app/folder_browser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QUrl>

namespace pel::app {

// The dialog itself: a folder-only file dialog that reports a typed name
// naming no folder to its browser instead of complaining on its own.
class FolderDialog final : public QFileDialog {
 public:
  FolderDialog(FolderBrowser& browser, QWidget* owner) : QFileDialog(owner), browser_(browser) {
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    status_.setObjectName(QStringLiteral("statusText"));
    status_.hide();
  }

  // Shows `text` as a status line below the dialog's controls.
  void showStatus(const QString& text) {
    status_.setText(text);
    // The label is added only once, in a new row spanning all columns under the existing rows; a
    // later call only changes its text.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()); grid && !status_.parent()) {
      grid->addWidget(&status_, grid->rowCount(), 0, 1, grid->columnCount());
    }
    status_.show();
  }

  void accept() override {
    const QStringList chosen = selectedFiles();
    const QString path = chosen.isEmpty() ? QString() : chosen.first();
    if (!path.isEmpty() && QFileInfo(path).isDir()) {
      QFileDialog::accept();
      return;
    }
    // Zero rejects the dialog, so browse reports Cancelled; a nonzero value, as the default
    // handler returns, keeps it open.
    if (browser_.onValidateFailed(path) == 0) reject();
  }

 private:
  FolderBrowser& browser_;
  QLabel status_;
};

namespace {

bool isWithin(const QString& folder, const QString& root) {
  const QString f = QDir::cleanPath(QDir(folder).absolutePath());
  const QString r = QDir::cleanPath(QDir(root).absolutePath());
  if (f == r) return true;
  // The added '/' keeps a sibling such as /data2 from counting as inside /data; a root of /
  // already ends in one.
  return f.startsWith(r.endsWith(u'/') ? r : r + u'/');
}

}  // namespace

FolderBrowser::FolderBrowser(std::optional<QString> initialPath, uint32_t flags, QWidget* owner)
    : owner_(owner), flags_(flags), initialPath_(std::move(initialPath)) {}

FolderBrowser::~FolderBrowser() = default;

void FolderBrowser::setRoot(const QString& rootFolder) {
  root_ = rootFolder;
}

void FolderBrowser::setTitle(const QString& title) {
  title_ = title;
}

void FolderBrowser::setStatusText(std::optional<QString> text) {
  statusText_ = std::move(text);
  // Clearing the text does not turn the option flag off.
  if (statusText_) flags_ |= kStatusText;
}

void FolderBrowser::setFlags(uint32_t flags) {
  flags_ = flags;
}

BrowseResult FolderBrowser::browse() {
  selectedPath_.clear();
  FolderDialog dialog(*this, owner_);
  dialog.setWindowTitle(title_);
  if (root_) {
    dialog.setDirectory(*root_);
    dialog.setSidebarUrls({QUrl::fromLocalFile(*root_)});
    // Entering a folder outside the root sends the dialog back to the root.
    QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog,
                     [&dialog, root = *root_](const QString& folder) {
                       if (!isWithin(folder, root)) dialog.setDirectory(root);
                     });
  }
  QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog,
                   [this](const QString& folder) { onSelectionChanged(folder); });
  // Set before onInitialized so the handler can reach the dialog, and cleared after exec because
  // the dialog exists only during this call.
  dialogWindow_ = &dialog;
  onInitialized();
  const int answer = dialog.exec();
  dialogWindow_ = nullptr;
  if (answer != QDialog::Accepted) return BrowseResult::Cancelled;
  const QStringList chosen = dialog.selectedFiles();
  // An accepted dialog with no selection, or with one that is not an existing folder, gives
  // Failed.
  if (chosen.isEmpty() || !QFileInfo(chosen.first()).isDir()) return BrowseResult::Failed;
  selectedPath_ = QDir::toNativeSeparators(QDir::cleanPath(chosen.first()));
  return BrowseResult::Chosen;
}

void FolderBrowser::onInitialized() {
  QFileDialog* dialog = dialogWindow();
  if (!dialog) return;
  if (initialPath_ && !initialPath_->isEmpty()) {
    const QFileInfo folder(*initialPath_);
    // The initial path is applied only when it is an existing folder inside the root, if there is
    // one; otherwise the dialog keeps the directory browse gave it.
    if (folder.isDir() && (!root_ || isWithin(folder.absoluteFilePath(), *root_))) {
      dialog->setDirectory(folder.absoluteFilePath());
    }
  }
  if ((flags_ & kStatusText) && statusText_)
    static_cast<FolderDialog*>(dialog)->showStatus(*statusText_);
}

void FolderBrowser::onSelectionChanged(const QString&) {}

int FolderBrowser::onValidateFailed(const QString&) {
  return 1;
}

}  // namespace pel::app
