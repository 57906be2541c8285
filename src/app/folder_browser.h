// The folder chooser.
//
// `FolderBrowser` runs a folder-selection dialog with a title, an optional
// status line, an optional root and an initial selection by path, and returns
// the chosen folder's path. Its behaviour can be adjusted through the virtual
// operations: the setters fill the description of the dialog, and the
// dialog's notifications (opened, selection changed, a typed name that names
// no folder) reach the virtual handlers. Only the opening handler does
// anything here: it selects the initial folder and shows the status text.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>

class QFileDialog;
class QWidget;

namespace pel::app {

enum class BrowseResult { Chosen = 1, Cancelled = 2, Failed = 3 };

class FolderBrowser {
 public:
  // Option flag: show a status line under the title.
  static constexpr uint32_t kStatusText = 0x0004;

  FolderBrowser(std::optional<QString> initialPath, uint32_t flags, QWidget* owner);
  FolderBrowser(const FolderBrowser&) = delete;
  FolderBrowser& operator=(const FolderBrowser&) = delete;
  virtual ~FolderBrowser();

  // A folder above which the user cannot go; none by default.
  virtual void setRoot(const QString& rootFolder);
  virtual void setTitle(const QString& title);
  // Stores the status text; a text also turns on the status-line option.
  virtual void setStatusText(std::optional<QString> text);
  virtual void setFlags(uint32_t flags);
  // Runs the dialog; on Chosen, `selectedPath` is the chosen folder.
  virtual BrowseResult browse();

  // Notification handlers.
  virtual void onInitialized();
  virtual void onSelectionChanged(const QString& folder);
  // A typed name that is no folder; nonzero keeps the dialog open.
  virtual int onValidateFailed(const QString& typed);

  // The chosen folder, without a trailing separator unless it is the root;
  // empty after a cancelled or failed browse.
  QString selectedPath() const { return selectedPath_; }

  uint32_t flags() const { return flags_; }
  const QString& title() const { return title_; }
  const std::optional<QString>& statusText() const { return statusText_; }

 protected:
  // The open dialog while `browse` runs, else null.
  QFileDialog* dialogWindow() const { return dialogWindow_; }

 private:
  friend class FolderDialog;

  QWidget* owner_;
  uint32_t flags_;
  QString title_;
  std::optional<QString> root_;
  std::optional<QString> statusText_;
  std::optional<QString> initialPath_;
  QString selectedPath_;
  QPointer<QFileDialog> dialogWindow_;
};

}  // namespace pel::app
