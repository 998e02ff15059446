#pragma once

#include <QString>

#include <optional>

// A seam for tests that play a keyring refusing to save (locked, full, its service gone): while
// set, every save fails as the keyring would, with `message` as its own description. Not for
// production code.
namespace KeychainTesting {

void setSavesFail(std::optional<QString> message);

} // namespace KeychainTesting
