#pragma once

#include <QString>
#include <QStringList>

// The leave-alone rule: a name matches when it fits one of the user's patterns (shell-style
// wildcards, case ignored). "*" and "?" also match a leading "." and a "/"; bracket expressions
// and backslash escapes work as in the shell. Blank patterns match nothing.
namespace NamePattern {

bool matches(const QString &name, const QStringList &patterns);

} // namespace NamePattern
