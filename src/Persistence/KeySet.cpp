/*
 * Splits each key at its last colon into a volume name and a decimal number, and keeps the number
 * in that volume's hash table; a text that does not split this way goes to a plain set of strings.
 * Insertion, look-up and conversion back rest on the same strict number test, so a key is stored
 * in one place only and reads back exactly as given. The total size is counted apart, and grows
 * only when a table or the string set took something new.
 */
#include "Persistence/KeySet.h"

#include <QByteArrayView>

#include <bit>
#include <optional>

namespace {

char32_t code(QChar c)
{
    return c.unicode();
}

char32_t code(char c)
{
    // A byte above 127 would turn into a huge value where char is signed.
    return static_cast<unsigned char>(c);
}

// The decimal text of a file identifier exactly as a key writes it (QString::number): digits
// only, no leading zero unless it is 0 itself, within 64 bits. Any other text has no identifier,
// so that the key it came from is kept as text and reads back unchanged.
template<typename Char>
std::optional<std::uint64_t> canonicalNumber(const Char *digits, qsizetype length)
{
    // Twenty digits are the longest 64-bit number. "007" is refused because it would read back as
    // "7".
    if (length < 1 || length > 20 || (length > 1 && code(digits[0]) == U'0'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const char32_t c = code(digits[i]);
        if (c < U'0' || c > U'9')
            return std::nullopt;
        const std::uint64_t digit = c - U'0';
        // Tested before multiplying, so the value never wraps: after 1844674407370955161 a final 5
        // gives exactly UINT64_MAX, while a final 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

template<typename Char>
qsizetype lastColon(const Char *text, qsizetype length)
{
    // Searched from the end, so a volume name may hold colons itself: "a:b:12" is number 12 of
    // volume "a:b".
    for (qsizetype i = length - 1; i >= 0; --i) {
        if (code(text[i]) == U':')
            return i;
    }
    return -1;
}

std::size_t slotOf(std::uint64_t fileID, std::size_t mask)
{
    // Identifiers are mostly consecutive inode numbers: a multiplicative hash spreads them.
    return std::size_t((fileID * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

} // namespace

bool KeySet::Volume::contains(std::uint64_t fileID) const
{
    if (fileID == 0)
        return hasZero;
    if (slots.empty())
        return false;
    const std::size_t mask = slots.size() - 1;
    // Ends at a free slot, which is there because insert() keeps half the table free. Nothing is
    // ever removed, so a free slot proves the identifier absent.
    for (std::size_t slot = slotOf(fileID, mask);; slot = (slot + 1) & mask) {
        if (slots[slot] == fileID)
            return true;
        if (slots[slot] == 0)
            return false;
    }
}

bool KeySet::Volume::insert(std::uint64_t fileID)
{
    if (fileID == 0) {
        const bool added = !hasZero;
        hasZero = true;
        return added;
    }
    // At most half full, so a look-up ends after a probe or two.
    if (std::size_t(count + 1) * 2 > slots.size())
        grow(count + 1);
    // Read after grow(), which may have replaced the table. Its size is a power of two, so the
    // mask wraps the probe round to slot 0.
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = slotOf(fileID, mask);; slot = (slot + 1) & mask) {
        if (slots[slot] == fileID)
            return false;
        if (slots[slot] == 0) {
            slots[slot] = fileID;
            ++count;
            return true;
        }
    }
}

void KeySet::Volume::grow(qsizetype atLeast)
{
    // With 16 slots, the ninth identifier asks for 18 and gets 32. The table never shrinks.
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, std::size_t(atLeast) * 2));
    if (capacity <= slots.size())
        return;
    std::vector<std::uint64_t> old(capacity, 0);
    old.swap(slots);
    // Each insert() below counts its identifier again; the larger table has room for them all, so
    // none of them grows it again.
    count = 0;
    for (const std::uint64_t fileID : old) {
        if (fileID != 0)
            insert(fileID);
    }
}

KeySet::KeySet() : m_data(new Data) {}

KeySet::Volume &KeySet::volume(QStringView name, const char *utf8, qsizetype bytes)
{
    // Keys come from the store in text order, so one volume's keys arrive together.
    const auto matches = [&](const Volume &volume) {
        return utf8 ? QByteArrayView(volume.utf8) == QByteArrayView(utf8, bytes) : volume.name == name;
    };
    // Writing access: data shared with a copy is detached here, before any of it changes.
    Data &data = *m_data;
    if (data.lastVolume < data.volumes.size() && matches(data.volumes[data.lastVolume]))
        return data.volumes[data.lastVolume];
    for (std::size_t i = 0; i < data.volumes.size(); ++i) {
        if (matches(data.volumes[i])) {
            data.lastVolume = i;
            return data.volumes[i];
        }
    }
    Volume added;
    added.name = utf8 ? QString::fromUtf8(utf8, bytes) : name.toString();
    added.utf8 = utf8 ? QByteArray(utf8, bytes) : added.name.toUtf8();
    // The whole reserved count goes to the first volume; later ones start empty and grow as they
    // fill.
    if (data.volumes.empty() && data.expected > 0)
        added.grow(data.expected);
    data.volumes.push_back(std::move(added));
    data.lastVolume = data.volumes.size() - 1;
    // The reference holds only until another volume is added, which may move them all.
    return data.volumes.back();
}

bool KeySet::contains(QStringView key) const
{
    const qsizetype colon = lastColon(key.data(), key.size());
    const auto fileID = colon < 0 ? std::nullopt : canonicalNumber(key.data() + colon + 1, key.size() - colon - 1);
    if (!fileID)
        return m_data->others.contains(key.toString());
    const QStringView name = key.first(colon);
    // Leaves lastVolume alone, as a look-up must not write to data that copies on other threads
    // may be reading.
    for (const Volume &volume : m_data->volumes) {
        if (volume.name == name)
            return volume.contains(*fileID);
    }
    return false;
}

void KeySet::insert(QStringView key)
{
    const qsizetype colon = lastColon(key.data(), key.size());
    const auto fileID = colon < 0 ? std::nullopt : canonicalNumber(key.data() + colon + 1, key.size() - colon - 1);
    if (fileID) {
        if (volume(key.first(colon), nullptr, 0).insert(*fileID))
            ++m_data->size;
        return;
    }
    const QString text = key.toString();
    if (!m_data->others.contains(text)) {
        m_data->others.insert(text);
        ++m_data->size;
    }
}

void KeySet::insertUtf8(const char *key, qsizetype bytes)
{
    const qsizetype colon = lastColon(key, bytes);
    const auto fileID = colon < 0 ? std::nullopt : canonicalNumber(key + colon + 1, bytes - colon - 1);
    if (!fileID) {
        // insert() fails the same number test on the decoded text and keeps it as a string.
        insert(QString::fromUtf8(key, bytes));
        return;
    }
    if (volume(QStringView(), key, colon).insert(*fileID))
        ++m_data->size;
}

void KeySet::reserve(qsizetype count)
{
    // The count is a total for one volume's table, not an addition to what it holds; a count that
    // already fits changes nothing.
    Data &data = *m_data;
    if (data.volumes.empty())
        data.expected = count;
    else
        data.volumes[data.lastVolume].grow(count);
}

QSet<QString> KeySet::toSet() const
{
    QSet<QString> keys = m_data->others;
    keys.reserve(m_data->size);
    for (const Volume &volume : m_data->volumes) {
        const QString prefix = volume.name + QLatin1Char(':');
        // Zero lives only in the flag, since a 0 among the slots means free.
        if (volume.hasZero)
            keys.insert(prefix + QLatin1Char('0'));
        for (const std::uint64_t fileID : volume.slots) {
            if (fileID != 0)
                keys.insert(prefix + QString::number(fileID));
        }
    }
    return keys;
}

bool KeySet::operator==(const KeySet &other) const
{
    // Copies that still share their data are equal without a look at the keys.
    if (m_data == other.m_data)
        return true;
    if (size() != other.size())
        return false;
    // Equal sizes: every key of this set in the other makes them equal.
    for (const QString &key : m_data->others) {
        if (!other.contains(key))
            return false;
    }
    for (const Volume &volume : m_data->volumes) {
        const Volume *match = nullptr;
        for (const Volume &candidate : other.m_data->volumes) {
            if (candidate.name == volume.name)
                match = &candidate;
        }
        // Past this test, a volume without a match holds no identifiers, so neither check below
        // follows the null pointer.
        if ((volume.count > 0 || volume.hasZero) && !match)
            return false;
        if (volume.hasZero && !match->hasZero)
            return false;
        // Looked up rather than compared slot by slot, because an identifier's slot depends on the
        // table's size and on the order of insertion.
        for (const std::uint64_t fileID : volume.slots) {
            if (fileID != 0 && !match->contains(fileID))
                return false;
        }
    }
    return true;
}
