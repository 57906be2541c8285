/*
 * Builds a modal message box, runs it and reports the pressed button, with its text and any detail
 * below it shown as plain text.
 */
#include "app/message_box.h"

#include <QLabel>

namespace pel::app {

QMessageBox::StandardButton showMessage(QWidget* owner, QMessageBox::Icon icon,
                                        const QString& caption, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        const QString& detail) {
  QMessageBox box(icon, caption, text, buttons, owner);
  box.setTextFormat(Qt::PlainText);
  if (!detail.isEmpty()) {
    box.setInformativeText(detail);
    // The box reads its informative text as markup when it looks like some.
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (label) {
      label->setTextFormat(Qt::PlainText);
    } else {
      // Without the label, the detail is HTML-escaped and wrapped in a pre-wrap paragraph, so its
      // spaces and line breaks still show as typed.
      box.setInformativeText(
          QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(detail.toHtmlEscaped()));
    }
  }
  // With standard buttons, exec returns the pressed button's value.
  return QMessageBox::StandardButton(box.exec());
}

}  // namespace pel::app
