// Qt's own texts in the program's language.
//
// The dialogs speak Japanese; the buttons of the message boxes (OK, Yes, No,
// Cancel) and the file and folder choosers are Qt's and would be English. The
// Japanese catalogue of Qt's base module (Debian's qt6-translations-l10n
// installs it beside Qt) turns them into はい, いいえ, キャンセル and so on.
#pragma once

#include <QTranslator>

#include <memory>

namespace pel::app {

// Qt's Japanese catalogue, whatever the system's locale; null when it is not
// installed (Qt's texts then stay English). The caller installs it and keeps
// it alive while the dialogs run.
std::unique_ptr<QTranslator> loadQtTranslations();

}  // namespace pel::app
