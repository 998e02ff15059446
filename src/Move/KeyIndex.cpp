/*
 * Finds names for a key in two stages. The cheap one lists a folder once and chains its names by
 * the low half of their inode numbers; the dearer one reads the status of the folder's entries and
 * maps whole keys to names, and runs only when keyedName() is called. Both results live in one
 * Index per folder, which indexOf() creates on demand and indexed() merely looks up. After a move,
 * noteMove() must be told, or later look-ups would offer the old name.
 */
#include "Move/KeyIndex.h"

#include "Watch/FolderScanner.h"

namespace Mover {

KeyIndex::KeyIndex(OpenFolderAt open, KeyOf keyOf) : m_open(std::move(open)), m_keyOf(std::move(keyOf)) {}

std::function<std::uint64_t(std::uint64_t)> &KeyIndex::listedInode()
{
    static std::function<std::uint64_t(std::uint64_t)> hook;
    return hook;
}

std::optional<QStringList> KeyIndex::candidates(const QString &relative, const QString &key)
{
    Index *index = indexOf(relative);
    if (!index)
        return std::nullopt;
    QStringList names;
    // A key that gives no low half leaves the list empty, which differs from none: the folder was
    // listed, but nothing in it can match.
    if (const std::optional<std::uint32_t> half = inodeHalfOf(key)) {
        for (std::int32_t at = index->first(*half); at >= 0; at = index->names[std::size_t(at)].next)
            names.append(index->names[std::size_t(at)].name);
    }
    return names;
}

std::optional<QString> KeyIndex::keyedName(const QString &relative, const QString &key)
{
    Index *index = indexOf(relative);
    if (!index)
        return std::nullopt;
    // Unlike a failed listing, a failed read here is not remembered, so the next call tries again.
    if (!index->byKey)
        index->byKey = keyed(relative);
    if (!index->byKey)
        return std::nullopt;
    return index->byKey->value(key);
}

const QString *KeyIndex::knownName(const QString &relative, const QString &key)
{
    const Index *index = indexed(relative);
    if (!index)
        return nullptr;
    // A chain's first name wins even over a full-key match in `byKey`, since only the low half is
    // compared here. That is enough for a hint the caller checks.
    if (const std::optional<std::uint32_t> half = inodeHalfOf(key)) {
        const std::int32_t at = index->first(*half);
        if (at >= 0)
            return &index->names[std::size_t(at)].name;
    }
    if (!index->byKey)
        return nullptr;
    const auto named = index->byKey->constFind(key);
    return named == index->byKey->constEnd() ? nullptr : &*named;
}

void KeyIndex::noteMove(const QString &key, const FileSystem::Status &moved, const QString &fromRelative, const QString &fromName,
              const QString &toRelative, const QString &toName)
{
    // With no folder listed yet there is nothing to correct: a later listing will see the move's
    // result itself.
    if (m_indexes.empty())
        return;
    // The key's own low half, without reading it back out of the key.
    const std::uint32_t half = FolderScanner::inodeHalf(FolderScanner::fileIdentifier(moved));
    if (Index *from = indexed(fromRelative)) {
        from->remove(half, fromName);
        if (from->byKey) {
            QHash<QString, QString> &names = *from->byKey;
            const auto entry = names.find(key);
            // The key may be recorded under another name, such as a second hard link in this
            // folder, and that entry still holds.
            if (entry != names.end() && *entry == fromName)
                names.erase(entry);
        }
    }
    // The old name has to go first. In a rename within one folder, `byKey` would otherwise still
    // contain the key, the new name would not be inserted, and the removal would then leave the
    // key without a name.
    Index *to = indexed(toRelative);
    // Listings skip hidden entries, so a name starting with a dot is kept out of the index too.
    if (!to || toName.startsWith(QLatin1Char('.')))
        return;
    to->add(half, toName);
    if (to->byKey && !to->byKey->contains(key))
        to->byKey->insert(key, toName);
}

KeyIndex::Index *KeyIndex::indexOf(const QString &relative)
{
    // `m_top` may be null here: the watched folder was tried and could not be listed, and that
    // answer stands for this object's life.
    if (relative.isEmpty() && m_topListed)
        return m_top;
    auto index = m_indexes.find(relative);
    // A failed listing is stored as an empty optional, so the folder is not listed again.
    if (index == m_indexes.end())
        index = m_indexes.emplace(relative, listed(relative)).first;
    Index *found = index->second ? &*index->second : nullptr;
    if (relative.isEmpty()) {
        m_topListed = true;
        m_top = found;
    }
    return found;
}

KeyIndex::Index *KeyIndex::indexed(const QString &relative)
{
    if (relative.isEmpty())
        return m_top;
    // True when the map holds nothing beyond the watched folder's own entry: with that listed, a
    // size of 1 gives 1 <= 1, and the path need not be hashed.
    if (m_indexes.size() <= std::size_t(m_topListed))
        return nullptr;
    const auto index = m_indexes.find(relative);
    return index == m_indexes.end() || !index->second ? nullptr : &*index->second;
}

std::optional<KeyIndex::Index> KeyIndex::listed(const QString &relative)
{
    try {
        const std::shared_ptr<const FileSystem::OpenFolder> folder = m_open(relative);
        const std::vector<FileSystem::OpenFolder::Listed> entries = folder->listing(FileSystem::Hidden::Skip);
        Index index;
        index.names.reserve(entries.size());
        index.heads.reserve(qsizetype(entries.size()));
        // The last name of each chain longer than one, so that names sharing a low half (hard
        // links to one file) still cost one step a name.
        QHash<std::uint32_t, std::int32_t> tails;
        for (const FileSystem::OpenFolder::Listed &entry : entries) {
            const std::uint64_t inode = listedInode() ? listedInode()(entry.inode) : entry.inode;
            const std::uint32_t half = FolderScanner::inodeHalf(inode);
            const auto at = std::int32_t(index.names.size());
            index.names.push_back(Index::Name{entry.name, -1});
            const auto head = index.heads.constFind(half);
            if (head == index.heads.constEnd()) {
                index.heads.insert(half, at);
                continue;
            }
            // For names 0, 3 and 5 with one low half, the head stays 0. Name 3 finds no tail, so
            // the tail starts at 0, 0 links to 3 and the tail becomes 3; name 5 is then linked
            // from 3 without walking the chain.
            const auto tail = tails.find(half);
            std::int32_t &last = tail == tails.end() ? tails.insert(half, *head).value() : tail.value();
            index.names[std::size_t(last)].next = at;
            last = at;
        }
        return index;
    } catch (const FileSystemError &) {
        return std::nullopt;
    }
}

std::optional<QHash<QString, QString>> KeyIndex::keyed(const QString &relative)
{
    try {
        const std::shared_ptr<const FileSystem::OpenFolder> folder = m_open(relative);
        QHash<QString, QString> names;
        for (const FileSystem::OpenFolder::Entry &entry : folder->entries(FileSystem::Hidden::Skip)) {
            const QString key = m_keyOf(entry.status);
            // Hard links share a key, and the first in listing order is kept.
            if (!names.contains(key))
                names.insert(key, entry.name);
        }
        return names;
    } catch (const FileSystemError &) {
        return std::nullopt;
    }
}

std::optional<std::uint32_t> KeyIndex::inodeHalfOf(const QString &key)
{
    // As every key is made: its digits read back to the colon in one pass.
    qsizetype at = key.size();
    while (at > 0 && key.at(at - 1).unicode() >= u'0' && key.at(at - 1).unicode() <= u'9')
        --at;
    // The largest 64-bit number has 20 digits, so a longer run cannot be a plain identifier and is
    // left to the slower parse below.
    if (at > 0 && key.at(at - 1) == QLatin1Char(':') && at < key.size() && key.size() - at <= 20) {
        std::uint64_t identifier = 0;
        bool overflow = false;
        for (qsizetype i = at; i < key.size(); ++i) {
            overflow = overflow || __builtin_mul_overflow(identifier, 10U, &identifier)
                || __builtin_add_overflow(identifier, unsigned(key.at(i).unicode() - u'0'), &identifier);
        }
        if (!overflow)
            return FolderScanner::inodeHalf(identifier);
    }
    const qsizetype colon = key.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    // Without a colon, `colon` is -1 and the slice is the whole key, which is still a valid range;
    // the check that follows then refuses it, even if it parsed as a number.
    const std::uint64_t identifier = QStringView(key).sliced(colon + 1).toULongLong(&ok);
    if (colon < 0 || !ok)
        return std::nullopt;
    return FolderScanner::inodeHalf(identifier);
}

} // namespace Mover
