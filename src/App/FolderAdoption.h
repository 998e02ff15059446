#pragma once

#include <QSet>
#include <QString>
#include <QUuid>

#include <vector>

// Whether a folder that a killed (or failed) run journalled as made is really that run's, and so
// Kelvory's. A folder counts as the run's only when nothing contradicts it:
// - the journal has its key, the folder with that key is found (at its journalled path, or
//   wherever in the watched folder a person moved it), and the identity rule (StoredItemMatch)
//   says it is the folder made: where the file system keeps birth times (or generations) the key
//   alone tells, since a folder made again since has another key; where the key is the inode
//   number alone, a folder under it is the one made unless it was seen gone, so Kelvory's own new
//   folder, empty or with the person's things in it, stays Kelvory's rather than being read as a
//   new item (a folder a person made again on its inode while Kelvory was down cannot be told
//   from it; an undo removes such a folder only when it has emptied it itself);
// - otherwise (no key journalled: the run was killed before confirming the folder) the folder at
//   the journalled path holds at least one entry and nothing but items that run journalled moving
//   into it. An empty folder there could be the person's as well as the run's, so it is left to
//   them.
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
