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
// $XDG_STATE_HOME/Kelvory ($HOME/.local/state/Kelvory when unset): state kept between runs.
QString stateDirectory();

// $XDG_CACHE_HOME/Kelvory ($HOME/.cache/Kelvory when unset).
QString cacheDirectory();

// Where files that last one session live (the single-instance lock): $XDG_RUNTIME_DIR when it is
// this user's own — a folder (not a link) owned by the user, mode 0700, writable — as the base
// directory convention requires; otherwise a runtime folder of Kelvory's own under its state
// folder, else under its cache folder, made 0700 and held to the same checks. A shared or foreign
// folder would let another user's files stand in for Kelvory's. Empty when none passes.
QString runtimeDirectory();
// Whether `path` is a folder, not a link, owned by this user, with mode 0700, that this user can
// write in.
bool isPrivateDirectory(const QString &path);

} // namespace Paths
