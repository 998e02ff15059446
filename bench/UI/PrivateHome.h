#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Points the settings and data folders (XDG_CONFIG_HOME, XDG_DATA_HOME) into `home`, so that a
// benchmark neither reads nor changes the person's own. Call it before the application object
// is made.
inline void usePrivateHome(const QTemporaryDir &home)
{
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
}
