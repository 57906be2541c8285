#include "app/main_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QScreen>

#include "app/app_icon.h"
#include "app/control_ids.h"
#include "app/dialog_layout.h"
#include "app/folder_browser.h"
#include "app/message_box.h"
#include "app/product_id.h"
#include "app/progress_dialog.h"
#include "crypto/key.h"

namespace pel::app {
namespace {

QString errorCaption() {
  return QStringLiteral("Pelmarineエラー");
}

// A group box's title, a button's or a label's text.
void setControlText(QWidget* widget, const QString& text) {
  if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    group->setTitle(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(text);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(text);
  }
}

}  // namespace

MainDialog::MainDialog(ArchiveSession& session, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      session_(session),
      infoGroup_(this),
      infoEdit_(this),
      destinationGroup_(this),
      destinationEdit_(this),
      folderBrowse_(this),
      keyGroup_(this),
      keySourceCombo_(this),
      keyEdit_(this),
      maskButton_(this),
      keyFileBrowse_(this),
      instruction_(this),
      decode_(this),
      close_(this) {
  const QFont font = dialogFontFor(screen());
  setFont(font);
  const DialogLayout units(font);
  setWindowTitle(QStringLiteral("Pelmarine自己復号(CAB)　Version 1.1"));
  setWindowIcon(appIcon());
  setFixedSize(units.size(206, 185));

  // Every control: its identifier, its text (none for edit boxes and the
  // key-source box) and its rectangle in dialog units.
  struct Control {
    QWidget* widget;
    int id;
    const char* text;
    int left, top, width, height;
  };
  const Control controls[] = {
      {&infoGroup_, kInfoGroup, "暗号化ファイルの情報", 3, 5, 200, 63},
      {&infoEdit_, kInfoEdit, nullptr, 9, 17, 184, 46},
      {&destinationGroup_, kDestinationGroup, "復号されたデータの保存先（フォルダ）", 3, 73, 200,
       29},
      {&destinationEdit_, kDestinationEdit, nullptr, 11, 85, 159, 13},
      {&folderBrowse_, kFolderBrowseButton, "参照", 174, 85, 23, 13},
      {&keyGroup_, kKeyGroup, "暗号解除キー", 3, 107, 200, 29},
      // 61 units is the height of the open list; closed, the box is as tall
      // as the key box beside it.
      {&keySourceCombo_, kKeySourceCombo, nullptr, 9, 119, 42, 13},
      {&keyEdit_, kKeyEdit, nullptr, 53, 119, 109, 13},
      {&maskButton_, kMaskButton, "*", 162, 119, 8, 13},
      {&keyFileBrowse_, kKeyFileBrowseButton, "参照", 174, 119, 23, 13},
      {&instruction_, kInstruction,
       "Pelmarineで暗号化されたファイルを保存先に復号します\n"
       "解除キーを指定してからDecodeボタンを押してください",
       3, 141, 200, 18},
      {&decode_, kDecodeButton, "Decode", 16, 164, 82, 16},
      {&close_, kCloseButton, "閉じる", 107, 164, 82, 16},
  };
  for (const Control& c : controls) {
    tagControl(c.widget, c.id);
    if (c.text != nullptr) setControlText(c.widget, QString::fromUtf8(c.text));
    units.place(c.widget, c.left, c.top, c.width, c.height);
  }

  infoEdit_.setReadOnly(true);
  infoEdit_.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  infoEdit_.setLineWrapMode(QPlainTextEdit::WidgetWidth);
  keyEdit_.setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
  maskButton_.setFocusPolicy(Qt::ClickFocus);
  instruction_.setFrameStyle(QFrame::Panel | QFrame::Sunken);
  instruction_.setAlignment(Qt::AlignLeft | Qt::AlignTop);

  // The frames lie behind the controls they surround.
  for (QGroupBox* group : {&infoGroup_, &destinationGroup_, &keyGroup_}) group->lower();
  // Tab order follows the template: top to bottom, left to right.
  setTabOrder(&infoEdit_, &destinationEdit_);
  setTabOrder(&destinationEdit_, &folderBrowse_);
  setTabOrder(&folderBrowse_, &keySourceCombo_);
  setTabOrder(&keySourceCombo_, &keyEdit_);
  setTabOrder(&keyEdit_, &keyFileBrowse_);
  setTabOrder(&keyFileBrowse_, &decode_);
  setTabOrder(&decode_, &close_);
  // Enter presses the focused button, and Decode from anywhere else (the key
  // and folder boxes included). Focus is always drawn, also before the first
  // key press, so the user sees which button Enter and Space would press.
  for (QPushButton* button : {&folderBrowse_, &maskButton_, &keyFileBrowse_, &decode_, &close_}) {
    button->setAutoDefault(true);
  }
  decode_.setDefault(true);
  setAttribute(Qt::WA_KeyboardFocusChange);

  connect(&keySourceCombo_, &QComboBox::activated, this, &MainDialog::onKeySourceSelected);
  connect(&maskButton_, &QPushButton::clicked, this, &MainDialog::onMaskButton);
  connect(&keyFileBrowse_, &QPushButton::clicked, this, &MainDialog::onKeyFileBrowse);
  connect(&folderBrowse_, &QPushButton::clicked, this, &MainDialog::onFolderBrowse);
  connect(&decode_, &QPushButton::clicked, this, &MainDialog::onDecode);
  connect(&close_, &QPushButton::clicked, this, [this] { done(0); });

  initialise();
  fitKeySourceBox();
  // The key is what the user has to give; the key box is editable at start.
  keyEdit_.setFocus(Qt::OtherFocusReason);

  if (const QScreen* screen = this->screen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

void MainDialog::initialise() {
  keySourceCombo_.addItem(QStringLiteral("文字列"));
  keySourceCombo_.addItem(QStringLiteral("ファイル"));
  keySourceCombo_.addItem(QStringLiteral("ProductID"));
  keySourceCombo_.setMaxVisibleItems(3);
  keySourceCombo_.setCurrentIndex(int(KeySource::Text));

  destinationEdit_.setText(session_.programFolder());

  const InfoText info = session_.composeInfoText();
  infoEdit_.setPlainText(info.text);
  decode_.setEnabled(info.ok);

  keyEdit_.clear();
  keyEdit_.setEchoMode(QLineEdit::Normal);
  keyFileBrowse_.setEnabled(false);
  maskButton_.setEnabled(true);
}

void MainDialog::fitKeySourceBox() {
  // The template's 42 units cut "ProductID" with some fonts. The box takes
  // the width its texts need; the key box beside it gives up that much and
  // keeps its right edge at the asterisk button.
  keySourceCombo_.setSizeAdjustPolicy(QComboBox::AdjustToContents);
  const int needed = keySourceCombo_.sizeHint().width();
  if (needed <= keySourceCombo_.width()) return;
  QRect combo = keySourceCombo_.geometry();
  QRect key = keyEdit_.geometry();
  const int gap = key.left() - combo.right() - 1;
  combo.setWidth(needed);
  key.setLeft(combo.right() + 1 + gap);
  keySourceCombo_.setGeometry(combo);
  keyEdit_.setGeometry(key);
}

KeySource MainDialog::keySource() const {
  return KeySource(keySourceCombo_.currentIndex());
}

void MainDialog::applyKeyDisplay() {
  const KeySource source = keySource();
  const bool masked = (maskKey_ && source == KeySource::Text) || source == KeySource::ProductId;
  keyEdit_.setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
}

void MainDialog::applyKeySourceStates(KeySource source) {
  keyFileBrowse_.setEnabled(source == KeySource::KeyFile);
  maskButton_.setEnabled(source == KeySource::Text);
  keyEdit_.setReadOnly(source == KeySource::ProductId);
  keyEdit_.clear();
  applyKeyDisplay();
}

void MainDialog::onKeySourceSelected(int index) {
  const KeySource source = KeySource(index);
  applyKeySourceStates(source);
  if (source != KeySource::ProductId) return;
  const ProductIdText productId = readProductIdKey();
  if (productId.ok) {
    productIdentifier_ = productId.identifier;
    keyEdit_.setText(productId.text);
    return;
  }
  showError(productId.text);
  keySourceCombo_.setCurrentIndex(int(KeySource::Text));
  applyKeySourceStates(KeySource::Text);
}

void MainDialog::onMaskButton() {
  maskKey_ = !maskKey_;
  applyKeyDisplay();
  keyEdit_.setFocus(Qt::OtherFocusReason);
}

void MainDialog::onKeyFileBrowse() {
  QFileDialog chooser(this, QStringLiteral("解除キーとなるファイルの選択"));
  chooser.setFileMode(QFileDialog::ExistingFile);
  chooser.setAcceptMode(QFileDialog::AcceptOpen);
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  // One entry, all files; "*.*" of the template would skip names without a dot here.
  chooser.setNameFilter(QStringLiteral("すべてのファイル(*.*) (*)"));
  chooser.setOption(QFileDialog::HideNameFilterDetails);
  if (chooser.exec() != QDialog::Accepted) return;
  const QStringList chosen = chooser.selectedFiles();
  if (chosen.isEmpty()) return;
  keyEdit_.setText(QDir::toNativeSeparators(chosen.first()));
}

void MainDialog::onFolderBrowse() {
  FolderBrowser browser(destinationEdit_.text(), 0, this);
  browser.setTitle(QStringLiteral("復号されたデータの保存先"));
  if (browser.browse() == BrowseResult::Chosen) destinationEdit_.setText(browser.selectedPath());
}

void MainDialog::onDecode() {
  // The key is checked first, so that a refused key leaves no folder behind.
  const KeySource source = keySource();
  // The key box shows the product identifier with its prefix; the key is made
  // from the identifier itself. A key file's path is a native path.
  const std::string typed = source == KeySource::KeyFile
                                ? QFile::encodeName(keyEdit_.text()).toStdString()
                            : source == KeySource::ProductId ? productIdentifier_.toStdString()
                                                             : keyEdit_.text().toStdString();
  std::optional<crypto::Key> key = crypto::makeKey(source, typed);
  if (!key) {
    showError(QStringLiteral("解除キーにシフトJISで表せない文字が含まれています"));
    return;
  }
  if (!session_.prepareDestination(destinationEdit_.text())) {
    showError(QStringLiteral("出力先フォルダの作製失敗"));
    return;
  }
  session_.setKey(std::move(*key));
  {
    ProgressDialog progress(
        [this](decode::JobWindow& window) {
          const decode::DecodeResult result = session_.runDecode(window);
          return JobOutcome(result, session_.failureDetail());
        },
        this);
    progress.exec();
  }
  done(0);
}

void MainDialog::showError(const QString& text) {
  showMessage(this, QMessageBox::Warning, errorCaption(), text, QMessageBox::Ok);
}

}  // namespace pel::app
