// A private, empty working folder for one test, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace pel::testing {

class ScratchFolder {
 public:
  // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700; a failure throws,
  // which aborts the test that made it.
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pel-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~ScratchFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  // This is plain concatenation with "/", so nested names like "A/B/C" pass through unchanged.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace pel::testing
