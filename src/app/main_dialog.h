// The main dialog: the program's only top-level window.
//
// It shows the archive's information text, lets the user pick the destination
// folder and the key (typed text, a key file, or the product identifier) and
// starts the decode job by opening the progress dialog. When that dialog
// closes, this one closes too, so one run decodes at most once.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/archive_session.h"

namespace pel::app {

class ProgressDialog;

class MainDialog final : public QDialog {
 public:
  explicit MainDialog(ArchiveSession& session, QWidget* owner = nullptr);

  // Whether the key box shows a text key as asterisks.
  bool maskKey() const { return maskKey_; }

 private:
  void initialise();
  void fitKeySourceBox();
  void onKeySourceSelected(int index);
  void applyKeySourceStates(KeySource source);
  void applyKeyDisplay();
  void onMaskButton();
  void onKeyFileBrowse();
  void onFolderBrowse();
  void onDecode();
  void showError(const QString& text);
  KeySource keySource() const;

  ArchiveSession& session_;
  bool maskKey_ = false;
  QString productIdentifier_;  // read when the product-identifier source was chosen

  QGroupBox infoGroup_;
  QPlainTextEdit infoEdit_;
  QGroupBox destinationGroup_;
  QLineEdit destinationEdit_;
  QPushButton folderBrowse_;
  QGroupBox keyGroup_;
  QComboBox keySourceCombo_;
  QLineEdit keyEdit_;
  QPushButton maskButton_;
  QPushButton keyFileBrowse_;
  QLabel instruction_;
  QPushButton decode_;
  QPushButton close_;
};

}  // namespace pel::app
