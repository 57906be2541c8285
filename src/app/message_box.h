// The program's message boxes: modal, owned by a dialog, one icon, a fixed
// caption, and their text shown as plain text. Texts carry names from the
// archive, which must never be read as markup.
#pragma once

#include <QMessageBox>
#include <QString>

namespace pel::app {

// Shows the box and returns the button pressed (Escape gives the box's
// escape button). A `detail` is shown under the text, as plain text too.
QMessageBox::StandardButton showMessage(QWidget* owner, QMessageBox::Icon icon,
                                        const QString& caption, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        const QString& detail = QString());

}  // namespace pel::app
