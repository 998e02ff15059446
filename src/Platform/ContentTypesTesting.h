#pragma once

#include <QString>

#include <functional>

// A seam for tests that play another process swapping a file while it is typed: the hook runs
// just before the first bytes of the file at `path` are read, after the caller has seen a regular
// file there. Not for production code.
namespace ContentTypes::Testing {

void setBeforeContentRead(std::function<void(const QString &path)> hook);

} // namespace ContentTypes::Testing
