#pragma once

#include <QByteArray>
#include <QString>

// Replacing a small file (the settings, the login entry) so that it holds either its old or its
// new bytes, whatever happens: a crash, a kill, or a disk that fills up during the write.
namespace AtomicFile {

// Writes `bytes` to a new file beside `path`, syncs it to the disk and renames it over `path`.
// When any step fails the new file is removed and the file at `path` stays as it was. Throws
// Error with the system's sentence ("No space left on device").
void write(const QString &path, const QByteArray &bytes);

} // namespace AtomicFile
