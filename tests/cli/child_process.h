// Running the built `pelmarine` as a child process the test controls: it can
// be signalled at a chosen moment, and one that hangs is killed after a time
// limit instead of hanging the test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "decode_cli_support.h"

namespace pel::testing {

struct ChildResult {
  int exitCode = -1;  // when it exited
  int signal = 0;     // when a signal ended it
  bool timedOut = false;
  std::string err;
};

class CliChild final {
 public:
  // Starts `pelmarine ARGS` in `cwd` with TMPDIR=`tmpdir`, stdin from
  // /dev/null, stdout discarded and stderr kept in `errPath`.
  CliChild(const std::vector<std::string>& args, const std::string& cwd, const std::string& tmpdir,
           std::string errPath)
      : errPath_(std::move(errPath)) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Signals the test runner ignores must reach the child as usual.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(PEL_CLI_PATH));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(PEL_CLI_PATH, argv.data());
    ::_exit(127);
  }
  ~CliChild() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  CliChild(const CliChild&) = delete;
  CliChild& operator=(const CliChild&) = delete;

  // Polls `ready` until it holds (true) or the child ended or time ran out.
  bool waitFor(const std::function<bool()>& ready, double seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
  }
  void signal(int number) {
    if (!reaped_) ::kill(pid_, number);
  }
  // Waits for the end, killing the child after `seconds`.
  ChildResult finish(double seconds = 60) {
    ChildResult r;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!reaped_) {
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        break;
      }
      if (std::chrono::steady_clock::now() >= end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        reaped_ = true;
        r.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (WIFEXITED(status_)) r.exitCode = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) r.signal = WTERMSIG(status_);
    r.err = slurp(errPath_);
    return r;
  }

 private:
  std::string errPath_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

// Runs `pelmarine ARGS` to its end, killed after `seconds`.
inline ChildResult runChild(const CliScratch& s, const std::vector<std::string>& args,
                            double seconds = 60) {
  CliChild child(args, s.path(), s.tmp(), s / "child.err");
  return child.finish(seconds);
}

}  // namespace pel::testing
