// list-entries ARCHIVE KEYTEXT: prints the path of every entry of a
// self-decoding archive, one per line (UTF-8, '/' separators). The key
// unlocks a withheld file list and is checked against the archive either way.
#include <pelmarine/pelmarine.h>

#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: list-entries ARCHIVE KEYTEXT\n";
    return 64;
  }
  pelmarine::Archive archive = pelmarine::Archive::open(argv[1]);
  if (!archive) {
    std::cerr << "list-entries: " << archive.error() << '\n';
    return 1;
  }
  if (pelmarine::Result r = archive.unlock(pelmarine::Key::fromText(argv[2])); !r) {
    std::cerr << "list-entries: " << r.message << '\n';
    return 1;
  }
  for (const pelmarine::Entry& entry : archive.entries()) std::cout << entry.path << '\n';
  return 0;
}
