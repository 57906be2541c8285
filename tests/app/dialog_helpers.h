// Small helpers for driving the dialogs as a person would.
#pragma once

#include <QByteArray>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QWidget>

#include "app/control_ids.h"

namespace pel::app::testing {

// The control `id` of `dialog`; fails the test when it is missing.
template <typename T>
T* control(const QWidget* dialog, int id) {
  T* found = findControl<T>(dialog, id);
  if (!found) qFatal("control %d missing", id);
  return found;
}

// Types `text` into `widget` one character at a time, as a keyboard does.
inline void typeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

// Picks entry `index` of a drop-down list with the arrow keys.
inline void pickWithKeyboard(QComboBox* combo, int index) {
  combo->setFocus();
  const int steps = index - combo->currentIndex();
  for (int i = 0; i < steps; ++i) QTest::keyClick(combo, Qt::Key_Down);
  for (int i = 0; i > steps; --i) QTest::keyClick(combo, Qt::Key_Up);
}

// Types `name` into a file dialog's name box and presses Enter there, as a
// person does who knows the path.
inline void typeNameAndEnter(QFileDialog& dialog, const QString& name) {
  auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (!edit) qFatal("file dialog without a name box");
  edit->setText(name);
  QTest::keyClick(edit, Qt::Key_Return);
}

// Shows `widget` and waits until the platform has exposed it.
inline void showExposed(QWidget* widget) {
  widget->show();
  if (!QTest::qWaitForWindowExposed(widget)) qWarning("window not exposed");
}

// Sets an environment variable for one scope.
class ScopedEnv final {
 public:
  ScopedEnv(const char* name, const QByteArray& value) : name_(name), saved_(qgetenv(name)) {
    qputenv(name, value);
  }
  ~ScopedEnv() {
    if (saved_.isNull()) {
      qunsetenv(name_);
    } else {
      qputenv(name_, saved_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  QByteArray saved_;
};

// A Wine registry file with the product identifier under the NT key.
inline QByteArray systemRegWithProductId(const QByteArray& id) {
  return "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
         "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1700000000\n"
         "\"CurrentVersion\"=\"6.1\"\n\"ProductId\"=\"" +
         id + "\"\n";
}

}  // namespace pel::app::testing
