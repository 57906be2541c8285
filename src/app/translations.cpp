/*
 * Loads the Japanese catalogue of Qt's base module from Qt's installed translations folder. The
 * locale is fixed to Japanese for Japan, so the system locale never changes which catalogue is
 * sought.
 */
#include "app/translations.h"

#include <QLibraryInfo>
#include <QLocale>

namespace pel::app {

std::unique_ptr<QTranslator> loadQtTranslations() {
  auto translator = std::make_unique<QTranslator>();
  const QLocale japanese(QLocale::Japanese, QLocale::Japan);
  if (!translator->load(japanese, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return nullptr;
  }
  return translator;
}

}  // namespace pel::app
