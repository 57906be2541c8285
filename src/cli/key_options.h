// The key options shared by `info`, `decode` and `create`: --key, --key-file
// and --product-id (at most one), and the key they make.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "crypto/key.h"

namespace pel::cli {

struct KeyOptions {
  std::optional<std::string> key;
  std::optional<std::string> keyFile;
  std::optional<std::string> productId;

  bool given() const { return key || keyFile || productId; }
};

// Adds the three options to `cmd`; `keyHelp` describes --key.
void addKeyOptions(CLI::App* cmd, KeyOptions& options, const std::string& keyHelp);

// Without a key option: no key at all, or the key typed at the terminal
// (without echo), once or twice.
enum class KeyPrompt { None, Once, Twice };

struct KeyChoice {
  std::optional<crypto::Key> key;  // unset: no key (KeyPrompt::None) or a failure
  int exitCode = 0;                // non-zero: the failure, already reported on stderr
};

// Makes the key from the options or the terminal. Failures are reported as
// "pelmarine COMMAND: ..." and are usage errors: no key and no terminal, keys
// typed that differ, a text that code page 932 cannot write.
KeyChoice keyFromOptions(const KeyOptions& options, std::string_view command, KeyPrompt prompt);

}  // namespace pel::cli
