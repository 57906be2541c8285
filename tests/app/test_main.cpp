// Runs the dialog test suites: `app_tests [Suite] [QTest options...]`.
#include <QApplication>
#include <QTest>

#include <cstdio>
#include <cstring>

#include "suite_registry.h"

namespace pel::app::testing {

std::vector<Suite>& suites() {
  static std::vector<Suite> all;
  return all;
}

}  // namespace pel::app::testing

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const char* only = nullptr;
  if (argc > 1 && argv[1][0] != '-') only = argv[1];
  // QTest sees the program name and the options after the suite name.
  std::vector<char*> args{argv[0]};
  for (int i = only ? 2 : 1; i < argc; ++i) args.push_back(argv[i]);

  int failures = 0;
  bool ran = false;
  for (const auto& suite : pel::app::testing::suites()) {
    if (only && suite.name != only) continue;
    ran = true;
    auto object = suite.make();
    failures += QTest::qExec(object.get(), int(args.size()), args.data());
  }
  if (!ran) {
    std::fprintf(stderr, "no test suite named %s\n", only ? only : "(any)");
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
