// pelmarine-gui: the self-decoding dialog program.
//
// Started without arguments it opens the payload appended to its own
// executable; started with one argument it opens the archive at that path
// instead (its continuation volumes lie beside it). It shows the main dialog
// and ends when that closes.
#include <QApplication>

#include <cstdio>

#include "app/archive_session.h"
#include "app/main_dialog.h"
#include "app/startup.h"
#include "app/translations.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);  // takes Qt's own options out of argv
  const auto translations = pel::app::loadQtTranslations();
  if (translations) QApplication::installTranslator(translations.get());
  const auto archivePath =
      pel::app::archivePathFor(std::span<const char* const>(argv + 1, size_t(argc - 1)));
  if (!archivePath) {
    std::fprintf(stderr, "usage: pelmarine-gui [archive]\n");
    return 64;
  }
  pel::app::ArchiveSession session(*archivePath);
  pel::app::MainDialog dialog(session);
  dialog.exec();
  return 0;
}
