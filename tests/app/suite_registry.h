// The dialog tests are QTest classes gathered in one program; each registers
// itself here under its name, and the program runs one suite (named as its
// first argument) or all of them.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pel::app::testing {

struct Suite {
  std::string name;
  std::function<std::unique_ptr<QObject>()> make;
};

std::vector<Suite>& suites();

template <typename T>
struct RegisterSuite {
  explicit RegisterSuite(const char* name) {
    suites().push_back({name, [] { return std::make_unique<T>(); }});
  }
};

}  // namespace pel::app::testing
