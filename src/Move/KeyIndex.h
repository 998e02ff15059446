#pragma once

#include "Platform/FileSystem.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Mover {

// How the mover finds an entry by its key in the folders of one operation (the watched folder and
// the folders an item may have been moved or renamed in): each folder is listed once, without
// reading its entries, and its names are indexed by the low half of their inode numbers, which is
// that of the key whatever folds into its high half. The names it gives are only candidates: the
// caller reads each one's status, checks the key on it and, where the key can be reused, asks the
// identity rule (StoredItemMatch) whether it is the item.
class KeyIndex
{
public:
    // Opens the folder at a path relative to the watched folder, without following a link; throws
    // FileSystemError.
    using OpenFolderAt = std::function<std::shared_ptr<const FileSystem::OpenFolder>(const QString &relative)>;
    // The key of an entry, from its status.
    using KeyOf = std::function<QString(const FileSystem::Status &status)>;

    KeyIndex(OpenFolderAt open, KeyOf keyOf);
    KeyIndex(const KeyIndex &) = delete;
    KeyIndex &operator=(const KeyIndex &) = delete;

    // The names under which the folder at `relative` may hold the entry with `key`, in listing
    // order: those whose inode number has the key's low half (FolderScanner::inodeHalf()), from an
    // index of the folder listed once per operation (hidden entries left out, as in a scan). The
    // listing reads no entry, and listing once makes a batch of items that all moved since planning
    // linear rather than quadratic; callers check each name on the entry itself. None when the
    // folder cannot be listed.
    std::optional<QStringList> candidates(const QString &relative, const QString &key);

    // The name under which the folder at `relative` holds the entry with `key`, read from every
    // entry's status (the first in listing order): for a key none of the candidates has, where a
    // file system lists other inode numbers than its entries' statuses give. Read once per folder
    // and operation. "" when the folder holds none, none when it cannot be listed.
    std::optional<QString> keyedName(const QString &relative, const QString &key);

    // The first name the index of the folder at `relative` has for `key`, if it is indexed already
    // (nothing is listed for it): a hint, valid until the indexes next change. None when the folder
    // is not indexed or has no name for the key.
    const QString *knownName(const QString &relative, const QString &key);

    // Keeps the indexes true to a move this operation made of the entry `moved`, whose key is `key`.
    void noteMove(const QString &key, const FileSystem::Status &moved, const QString &fromRelative, const QString &fromName,
                  const QString &toRelative, const QString &toName);

    // Test seam (Mover::Testing::setListedInode): changes the inode numbers a listing gives.
    static std::function<std::uint64_t(std::uint64_t)> &listedInode();

private:
    // What the mover knows of a folder's entries, for finding an item by its key: its names, each
    // linked to the next with the same low half of its inode number, in listing order. Flat, so a
    // listing of thousands of names costs two allocations, not one list per name.
    struct Index
    {
        struct Name
        {
            QString name;
            std::int32_t next = -1; // the next name with this low half, or -1
        };
        std::vector<Name> names; // a name taken out of its chain stays here, unreachable
        QHash<std::uint32_t, std::int32_t> heads; // low half → its first name in `names`
        std::optional<QHash<QString, QString>> byKey; // the first name of each key, read when needed

        std::int32_t first(std::uint32_t half) const { return heads.value(half, -1); }

        // Adds `name` at the end of its chain, unless the chain holds it already.
        void add(std::uint32_t half, const QString &name)
        {
            const auto at = std::int32_t(names.size());
            const auto head = heads.find(half);
            if (head == heads.end()) {
                heads.insert(half, at);
                names.push_back(Name{name, -1});
                return;
            }
            std::int32_t *link = &head.value();
            while (*link >= 0) {
                Name &linked = names[std::size_t(*link)];
                if (linked.name == name)
                    return;
                link = &linked.next;
            }
            *link = at;
            names.push_back(Name{name, -1});
        }

        // Takes the first `name` out of its chain.
        void remove(std::uint32_t half, const QString &name)
        {
            const auto head = heads.find(half);
            if (head == heads.end())
                return;
            for (std::int32_t *link = &head.value(); *link >= 0; link = &names[std::size_t(*link)].next) {
                Name &linked = names[std::size_t(*link)];
                if (linked.name == name) {
                    *link = linked.next;
                    linked.name = QString();
                    break;
                }
            }
            if (head.value() < 0)
                heads.erase(head);
        }
    };

    // The index of the folder at `relative`, listed on first use; none when it cannot be listed.
    Index *indexOf(const QString &relative);

    // The index of the folder at `relative` when it is listed already; none otherwise, or when it
    // could not be listed. The watched folder's own, which nearly every look-up asks for, without
    // hashing its path.
    Index *indexed(const QString &relative);

    std::optional<Index> listed(const QString &relative);

    std::optional<QHash<QString, QString>> keyed(const QString &relative);

    // The low half of the file identifier in `key` ("volume:identifier"); none for a key of
    // another form, which no listed entry can have.
    static std::optional<std::uint32_t> inodeHalfOf(const QString &key);

    OpenFolderAt m_open;
    KeyOf m_keyOf;
    std::unordered_map<QString, std::optional<Index>> m_indexes; // the elements stay put as others are added
    bool m_topListed = false; // the watched folder's index is in m_indexes, and m_top is it
    Index *m_top = nullptr;
};

} // namespace Mover
