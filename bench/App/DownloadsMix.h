/*
 * Fills an existing folder through plain system calls with numbered entries whose names and kinds
 * depend only on the index, so equal counts give equal mixes.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A downloads mix: a few extensions, some names without one, 2% folders; every file empty.
inline void fillWithDownloadsMix(const QString &folder, int count)
{
    static const char *const endings[] = {".pdf", ".jpg", ".PNG", ".zip", ".txt", ".docx", ".mp4", ".dmg", ".csv", ""};
    for (int i = 0; i < count; ++i) {
        const QByteArray path = (folder + QStringLiteral("/entry %1").arg(i)).toLocal8Bit();
        // Multiples of 50 would otherwise be .pdf files, so 50 entries hold one folder, 4 .pdf
        // files and 5 files of each other ending.
        if (i % 50 == 0) {
            ::mkdir(path.constData(), 0755);
            continue;
        }
        const QByteArray name = path + endings[i % 10];
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
}
