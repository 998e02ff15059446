#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

// The text rules every component shares. Lengths are in user-perceived characters (extended
// grapheme clusters), never in UTF-16 units or bytes.
namespace Text {

// U+2026, one character wherever lengths are counted.
inline const QString ellipsis = QStringLiteral("\u2026");

qsizetype length(const QString &text);
// The first `count` user-perceived characters (the whole text when it is shorter).
QString prefix(const QString &text, qsizetype count);
// The text when it has at most `limit` characters, else its first limit − 1 and "…" (so `limit` in all).
QString cut(const QString &text, qsizetype limit);

// Text that arrives from outside (a server's error message, an id handed over the session bus) is
// untrusted in size as much as in content: wherever it is shown, logged or stored it is kept in
// this many characters at most.
inline constexpr qsizetype carriedTextLimit = 300;
// A status line made of such text and a sentence of Kelvory's own around it.
inline constexpr qsizetype statusLineLimit = 2 * carriedTextLimit;
// A launcher's startup id or activation token (a few dozen characters of visible ASCII in practice).
inline constexpr qsizetype launchTokenLimit = 256;
// One line with no control or direction-changing characters, at most `limit` characters, ending in
// "…" when anything was left out. Line breaks, tabs and runs of blanks become one space. Only the
// start of a long text is looked at, so a text of megabytes costs no more than a short one.
// Everything the model sends (reasons, folder descriptions, destinations it proposed) takes this
// form where Kelvory takes it in, and is kept in it wherever it is stored. The one exception: a
// closed pair of isolates (U+2068 … U+2069, nested a few deep at most) stays, so the names in a
// sentence of Kelvory's own (`isolated`) stay apart from its words; an isolate the cut leaves open
// is closed after the "…".
QString boundedLine(const QString &text, qsizetype limit = carriedTextLimit);

// A name, a path or a text from outside as it stands inside a sentence of Kelvory's own ("Stop
// watching “…”?", "“…” no longer exists."): its bounded line between U+2068 (first strong isolate)
// and U+2069 (pop directional isolate), or nothing when nothing of it shows. Whatever the name
// holds, right-to-left letters or a right-to-left override, it cannot turn the words around it.
QString isolated(const QString &text, qsizetype limit = carriedTextLimit);

// A folder note, whoever wrote it (the person, the folder describer, a plan's description of a
// new folder): stored in at most this many characters, and read back so from an older store.
inline constexpr qsizetype noteLimit = carriedTextLimit;
// The text within `limit` characters, ending in "…" when anything was left out; its line breaks
// stay (a note the person typed may have several lines). Only the start of a long text is looked at.
QString bounded(const QString &text, qsizetype limit);

// A prompt is read line by line: "[i3] …" is an item, "- Receipts (4 items)" a folder. Text from
// outside (names, paths, notes, descriptions, summaries) keeps to the line it is on, so none of it
// can start a line of the prompt's own. Room for any name (255 bytes) and a path of a few levels;
// what is longer is cut.
inline constexpr qsizetype promptLineLimit = 1000;
// The prompt-line form: line breaks and other control characters become one space; everything
// else, runs of blanks included, stays as written, so a name reads as it is on disk (the model
// quotes folder names back). At most `limit` characters, ending in "…" when anything was left out.
QString promptLine(const QString &text, qsizetype limit = promptLineLimit);
// Written before the second line of text from outside that has one (an item's summary: a header,
// then a body). No line of any prompt of Kelvory's starts with it.
inline const QString promptQuote = QStringLiteral("    > ");
// Text from outside with a second line of its own: its first line in the prompt-line form and,
// when more follows, a line break, `promptQuote` and all the rest as one prompt line. Never more
// than two lines, however many it had; each at most `limit` characters.
QString promptBlock(const QString &text, qsizetype limit = promptLineLimit);

// Full Unicode lower-case mapping, the same whatever the user's locale.
QString lowercased(const QString &text);
bool equalsIgnoringCase(const QString &a, const QString &b);
// Canonical composition, the form in which names are compared.
QString nfc(const QString &text);

// Finder order: numeric runs compare by value, case and accents are looked through first;
// ties are broken by code point so the order is total. Sorts using it are stable.
int finderCompare(const QString &a, const QString &b);
inline bool finderLess(const QString &a, const QString &b) { return finderCompare(a, b) < 0; }
void finderSort(QStringList &names);
template<typename T, typename Key>
void finderSortBy(std::vector<T> &items, Key key)
{
    std::stable_sort(items.begin(), items.end(),
                     [&key](const T &a, const T &b) { return finderCompare(key(a), key(b)) < 0; });
}

// Removes leading and trailing blanks: spaces, tabs and other horizontal spaces; line breaks stay.
QString trimmedBlanks(const QString &text);
// Removes leading and trailing blanks and line breaks.
QString trimmedBlanksAndNewlines(const QString &text);
bool isBlank(QChar c);
bool isLineBreak(QChar c);

// "archive.tar.gz" → "gz"; ".hidden" and "README" → "" (a leading dot starts no extension).
QString pathExtension(const QString &name);
// "archive.tar.gz" → "archive.tar"; names without an extension come back unchanged.
QString deletingPathExtension(const QString &name);

} // namespace Text
