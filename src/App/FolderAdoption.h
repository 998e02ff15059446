#pragma once

#include <QSet>
#include <QString>
#include <QUuid>

#include <vector>

// Whether a folder that a killed (or failed) run journalled as made is really that run's, and so
// Kelvory's. A folder counts as the run's only when nothing contradicts it:
// - the journal has its key, the folder with that key is found (at its journalled path, or
//   wherever in the watched folder a person moved it), and the file system keeps birth times: the
//   key folds in the birth time, so a folder made again since, even on the same inode, has another
//   key;
// - otherwise (no key journalled: the run was killed before confirming the folder; or a file
//   system without birth times, where a reused inode gives the same key) the folder at the
//   journalled path holds at least one entry and nothing but items that run journalled moving into
//   it. An empty folder there could be the person's as well as the run's, so it is left to them.
namespace FolderAdoption {

struct Candidate
{
    QUuid entryID;
    QString key;  // journalled; empty when the run never confirmed the folder
    QString path; // journalled, absolute
    QSet<QString> filedInto; // keys of the items the same run journalled moving into `path`

    bool operator==(const Candidate &) const = default;
};

struct Verdict
{
    QUuid entryID;
    bool adopted = false;
    QString key;  // the folder's key, when adopted
    QString path; // where it is now, when adopted

    bool operator==(const Verdict &) const = default;
};

// On the file actor: one verdict per candidate, in order. Nothing outside `folder` and nothing
// reached through a link is looked at; the search for a moved folder is bounded.
std::vector<Verdict> judge(const std::vector<Candidate> &candidates, const QString &folder);

// The bounds of the search for folders moved inside the watched folder.
inline constexpr int searchDepth = 8;
inline constexpr int searchEntries = 200'000;

} // namespace FolderAdoption
