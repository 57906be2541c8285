// What the implementation reads from a public Key.
#pragma once

#include <optional>
#include <string>

#include "common/bytes.h"
#include "crypto/key.h"
#include "pelmarine/pelmarine.h"

namespace pelmarine {

struct KeyAccess {
  // The key as the subsystems take it (crypto::makeKey). Empty with `why` set
  // when the text cannot be written in code page 932.
  static std::optional<pel::crypto::Key> key(const Key& key, std::string& why);
};

}  // namespace pelmarine
