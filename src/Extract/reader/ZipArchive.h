#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

struct zip;

// Read-only access to the members of a zip-based document (docx, odt, iWork), never extracting
// anything to disk.
class ZipArchive
{
public:
    // Takes its own duplicate of `descriptor`. Throws ReaderError when the file is no zip.
    explicit ZipArchive(int descriptor);
    ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    static bool looksLikeZip(const QByteArray &head) { return head.startsWith("PK\x03\x04"); }

    bool contains(const QString &name) const;
    // At most `maxBytes` of the member's uncompressed bytes, so a zip bomb costs nothing; none
    // when there is no such member or it cannot be read.
    std::optional<QByteArray> read(const QString &name, qint64 maxBytes) const;

private:
    zip *m_archive = nullptr;
};
