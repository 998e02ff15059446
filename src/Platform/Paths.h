#pragma once

#include <QString>

// Where Kelvory keeps its files, following the XDG base directories (tests point HOME and XDG_* at
// temporary folders).
namespace Paths {

inline constexpr const char *applicationId = "app.kelvory.Kelvory";
inline constexpr const char *displayName = "Kelvory";

// $XDG_CONFIG_HOME/Kelvory: the settings file.
QString configDirectory();
// $XDG_DATA_HOME/Kelvory: the local store.
QString dataDirectory();
// $XDG_CONFIG_HOME/autostart: where login items live.
QString autostartDirectory();

} // namespace Paths
