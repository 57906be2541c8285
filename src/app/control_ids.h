// Identifiers of the dialogs' controls.
//
// Every control of the two dialogs carries its identifier as the dynamic
// property "controlId" and as its object name ("control1004"), so that tests
// and accessibility tools find a control the way the dialog's own code names
// it.
#pragma once

#include <QString>
#include <QWidget>

namespace pel::app {

// Main dialog.
inline constexpr int kKeyEdit = 1000;
inline constexpr int kFolderBrowseButton = 1001;
inline constexpr int kDestinationEdit = 1002;
inline constexpr int kKeyFileBrowseButton = 1003;
inline constexpr int kInfoEdit = 1004;
inline constexpr int kInfoGroup = 1005;
inline constexpr int kKeyGroup = 1006;
inline constexpr int kDestinationGroup = 1007;
inline constexpr int kInstruction = 1008;
inline constexpr int kKeySourceCombo = 1009;
inline constexpr int kDecodeButton = 1010;
inline constexpr int kCloseButton = 1011;
inline constexpr int kMaskButton = 1014;

// Progress dialog.
inline constexpr int kProgressList = 1012;
inline constexpr int kProgressCloseButton = 1013;

inline QString controlName(int id) {
  return QStringLiteral("control%1").arg(id);
}

inline void tagControl(QWidget* widget, int id) {
  widget->setObjectName(controlName(id));
  widget->setProperty("controlId", id);
}

// The control with identifier `id` below `dialog`, or null.
template <typename T>
T* findControl(const QWidget* dialog, int id) {
  return dialog->findChild<T*>(controlName(id));
}

}  // namespace pel::app
