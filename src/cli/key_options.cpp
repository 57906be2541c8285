#include "cli/key_options.h"

#include <cstdio>

#include "cli/commands.h"
#include "platform/terminal.h"

namespace pel::cli {
namespace {

KeyChoice refuse(std::string_view command, const std::string& message) {
  std::fprintf(stderr, "pelmarine %.*s: %s\n", int(command.size()), command.data(),
               message.c_str());
  return {std::nullopt, kExitUsage};
}

}  // namespace

void addKeyOptions(CLI::App* cmd, KeyOptions& options, const std::string& keyHelp) {
  auto* key = cmd->add_option("--key", options.key, keyHelp);
  auto* keyFile = cmd->add_option("--key-file", options.keyFile, "make the key from this file");
  auto* product = cmd->add_option("--product-id", options.productId,
                                  "make the key from this product identifier");
  key->excludes(keyFile)->excludes(product);
  keyFile->excludes(product);
}

KeyChoice keyFromOptions(const KeyOptions& options, std::string_view command, KeyPrompt prompt) {
  if (options.keyFile) return {crypto::makeKey(crypto::KeySource::KeyFile, *options.keyFile), 0};
  const crypto::KeySource source =
      options.productId ? crypto::KeySource::ProductId : crypto::KeySource::Text;
  std::optional<std::string> typed = options.key ? options.key : options.productId;
  if (!typed) {
    if (prompt == KeyPrompt::None) return {};
    if (!platform::isTerminal(0)) {
      return refuse(command, "no key given: use --key, --key-file or --product-id");
    }
    typed = platform::readTerminalLine("Key: ", false);
    if (prompt == KeyPrompt::Twice) {
      auto again = platform::readTerminalLine("Key again: ", false);
      if (!typed || !again || *typed != *again) return refuse(command, "the keys typed differ");
    } else if (!typed) {
      return refuse(command, "no key read from the terminal");
    }
  }
  std::optional<crypto::Key> key = crypto::makeKey(source, *typed);
  if (!key) {
    return refuse(command, std::string("the ") + crypto::keySourceName(source) +
                               " holds a character that code page 932 cannot write; it is "
                               "refused rather than changed");
  }
  return {std::move(key), 0};
}

}  // namespace pel::cli
