// Running the built `pelmarine` in tests: a private scratch folder, the
// command's exit code and its stderr.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pel::testing {

// Wraps `s` in single quotes for the shell and turns each quote inside it into '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s'.
inline std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, not an error.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the parent folders first, then replaces any existing file with `data`.
inline void spit(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), std::streamsize(data.size()));
}

struct CliResult {
  int exitCode = -1;
  std::string err;
  std::string out;
};

// Runs `pelmarine ARGS` in `cwd` with no terminal (stdin from /dev/null).
inline CliResult runCli(const std::vector<std::string>& args, const std::string& cwd,
                        const std::string& tmpdir) {
  // The captures sit beside tmp, not in it, so tmpEmpty is not affected by them; each run
  // overwrites the captures of the run before.
  const std::string errPath = tmpdir + "/../cli.err";
  const std::string outPath = tmpdir + "/../cli.out";
  std::string cmd =
      "cd " + quoted(cwd) + " && TMPDIR=" + quoted(tmpdir) + " " + quoted(PEL_CLI_PATH);
  for (const std::string& a : args) cmd += " " + quoted(a);
  cmd += " </dev/null >" + quoted(outPath) + " 2>" + quoted(errPath);
  const int status = std::system(cmd.c_str());
  CliResult r;
  // std::system returns a wait status; a command ended by a signal, or a shell that could not be
  // run, gives -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = slurp(errPath);
  r.out = slurp(outPath);
  return r;
}

// A scratch folder with a private temporary folder "tmp" inside.
class CliScratch final {
 public:
  CliScratch() {
    std::string pattern = (std::filesystem::current_path() / "cli-scratch-XXXXXX").string();
    // mkdtemp replaces the XXXXXX with a unique suffix and creates that folder below the working
    // directory.
    if (::mkdtemp(pattern.data())) path_ = pattern;
    std::filesystem::create_directories(tmp());
  }
  ~CliScratch() {
    std::error_code ec;
    // Owner read, write and search are added to every entry first, so folders a test left without
    // them can still be walked and removed; errors go into ec, so the destructor does not throw.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::end(it); it.increment(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  CliScratch(const CliScratch&) = delete;
  CliScratch& operator=(const CliScratch&) = delete;

  const std::string& path() const { return path_; }
  std::string tmp() const { return path_ + "/tmp"; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // An empty cwd runs the command in the scratch folder itself.
  CliResult run(const std::vector<std::string>& args, const std::string& cwd = "") const {
    return runCli(args, cwd.empty() ? path_ : cwd, tmp());
  }
  bool tmpEmpty() const { return std::filesystem::is_empty(tmp()); }

 private:
  std::string path_;
};

// Files below `folder` (relative paths, sorted) with their contents.
inline std::vector<std::pair<std::string, std::string>> treeContents(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  // Only regular files are listed, so empty folders are not compared, and sorting by relative path
  // makes the result independent of directory order; the iterator throws if `folder` cannot be
  // opened.
  for (auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) {
      out.emplace_back(std::filesystem::relative(e.path(), folder).string(),
                       slurp(e.path().string()));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace pel::testing
