// pelmarine-gui: the self-decoding dialog program.
//
// Started without arguments it opens the payload appended to its own
// executable; started with one argument it opens the archive at that path
// instead (its continuation volumes lie beside it). It shows the main dialog
// and ends when that closes.
#include <QApplication>
#include <QFile>

#include <cstdio>
#include <string>

#include "app/archive_session.h"
#include "app/main_dialog.h"
#include "platform/program_path.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);  // takes Qt's own options out of argv
  std::string archivePath;
  if (argc == 2) {
    archivePath = argv[1];
  } else if (argc == 1) {
    archivePath = pel::platform::ownExecutablePath().value_or(std::string());
  } else {
    std::fprintf(stderr, "usage: pelmarine-gui [archive]\n");
    return 64;
  }
  pel::app::ArchiveSession session(archivePath);
  pel::app::MainDialog dialog(session);
  dialog.exec();
  return 0;
}
