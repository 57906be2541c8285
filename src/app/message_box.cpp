#include "app/message_box.h"

namespace pel::app {

QMessageBox::StandardButton showMessage(QWidget* owner, QMessageBox::Icon icon,
                                        const QString& caption, const QString& text,
                                        QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, caption, text, buttons, owner);
  box.setTextFormat(Qt::PlainText);
  return QMessageBox::StandardButton(box.exec());
}

}  // namespace pel::app
