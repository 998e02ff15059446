/*
 * Opens a zip through libzip on a duplicated descriptor and reads single members into memory, up
 * to the caller's size; the constructor throws unless the archive opened, so the other methods use
 * the handle unchecked.
 */
#include "reader/ZipArchive.h"

#include "Extract/ReaderProcess.h"

#include <zip.h>

#include <unistd.h>

ZipArchive::ZipArchive(int descriptor)
{
    const int own = ::dup(descriptor);
    int error = 0;
    m_archive = own >= 0 ? zip_fdopen(own, ZIP_RDONLY, &error) : nullptr;
    if (!m_archive) {
        // libzip takes over the descriptor only when the open succeeds, so a failed open must
        // close the duplicate here.
        if (own >= 0)
            ::close(own);
        throw ReaderError(QStringLiteral("not a readable zip file"));
    }
}

ZipArchive::~ZipArchive()
{
    zip_discard(m_archive);
}

bool ZipArchive::contains(const QString &name) const
{
    return zip_name_locate(m_archive, name.toUtf8().constData(), 0) >= 0;
}

std::optional<QByteArray> ZipArchive::read(const QString &name, qint64 maxBytes) const
{
    zip_file_t *member = zip_fopen(m_archive, name.toUtf8().constData(), 0);
    if (!member)
        return std::nullopt;
    QByteArray bytes;
    char chunk[65536];
    while (bytes.size() < maxBytes) {
        const zip_int64_t got = zip_fread(member, chunk, sizeof chunk);
        if (got < 0) {
            zip_fclose(member);
            return std::nullopt;
        }
        if (got == 0)
            break;
        // Cuts the last chunk to the limit: after 65536 bytes of 100000, at most 34464 more are
        // kept.
        bytes.append(chunk, qsizetype(std::min<qint64>(got, maxBytes - bytes.size())));
    }
    zip_fclose(member);
    return bytes;
}
