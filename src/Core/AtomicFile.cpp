#include "Core/AtomicFile.h"

#include "Platform/FileSystem.h"
#include "Runtime/Error.h"

#include <QSaveFile>

#include <cerrno>
#include <unistd.h>

namespace AtomicFile {

void write(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(file.errorString());
    // Qt 6.4's commit() renames the new file over the old one even when its last flush failed
    // (a full disk), leaving an empty file and reporting success. So the bytes are flushed and
    // synced here, and anything short of that cancels the write before commit() can rename.
    const bool written = file.write(bytes) == bytes.size() && file.flush() && file.error() == QFileDevice::NoError;
    if (!written) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw Error(reason);
    }
    if (::fsync(file.handle()) != 0) {
        const FileSystemError error(errno, path);
        file.cancelWriting();
        throw error;
    }
    if (!file.commit())
        throw Error(file.errorString());
}

} // namespace AtomicFile
