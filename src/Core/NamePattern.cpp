#include "Core/NamePattern.h"

#include "Runtime/Text.h"

#include <fnmatch.h>
#include <locale.h>

namespace {

// fnmatch counts characters by the thread's locale; a UTF-8 locale of its own makes "?" match one
// character whatever locale the process runs in.
locale_t utf8Locale()
{
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return locale;
}

bool fits(const QByteArray &name, const QByteArray &pattern)
{
    const locale_t utf8 = utf8Locale();
    const locale_t previous = utf8 ? uselocale(utf8) : nullptr;
    const bool fit = ::fnmatch(pattern.constData(), name.constData(), 0) == 0;
    if (utf8)
        uselocale(previous);
    return fit;
}

} // namespace

namespace NamePattern {

bool matches(const QString &name, const QStringList &patterns)
{
    const QByteArray lowerName = Text::lowercased(name).toUtf8();
    for (const QString &pattern : patterns) {
        const QString trimmed = Text::trimmedBlanks(pattern);
        if (trimmed.isEmpty())
            continue;
        if (fits(lowerName, Text::lowercased(trimmed).toUtf8()))
            return true;
    }
    return false;
}

} // namespace NamePattern
