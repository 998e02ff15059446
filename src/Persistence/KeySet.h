#pragma once

#include <QSet>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

// A set of item keys, as texts. The item cache hands one out at every pass, holding every key the
// store knows (100,000 and more), so it is kept compact: a key of the usual form — volume, ":",
// file identifier in decimal — is held as the 8-byte identifier in an open-addressing table of its
// volume, where a text of its own would take some 150 bytes; any other text is kept as it is.
// Copies share their data until one of them changes; a copy may be read on any thread.
class KeySet
{
public:
    KeySet();

    bool contains(QStringView key) const;
    qsizetype size() const { return m_data->size; }
    bool isEmpty() const { return m_data->size == 0; }

    void insert(QStringView key);
    // The same for a key given as UTF-8 (as the store holds it).
    void insertUtf8(const char *key, qsizetype bytes);
    void reserve(qsizetype count);

    // Every key as text, in no particular order.
    QSet<QString> toSet() const;

    bool operator==(const KeySet &other) const;

private:
    struct Volume
    {
        QString name;
        QByteArray utf8;
        // Open addressing, linear probing; 0 marks a free slot, so identifier 0 is a flag.
        std::vector<std::uint64_t> slots;
        qsizetype count = 0;
        bool hasZero = false;

        bool contains(std::uint64_t fileID) const;
        // True when the identifier was not there yet.
        bool insert(std::uint64_t fileID);
        void grow(qsizetype atLeast);
    };

    struct Data : QSharedData
    {
        std::vector<Volume> volumes;
        QSet<QString> others; // texts not of the usual form
        qsizetype size = 0;
        qsizetype expected = 0; // reserve() before the first volume exists
        std::size_t lastVolume = 0;
    };

    Volume &volume(QStringView name, const char *utf8, qsizetype bytes);

    QSharedDataPointer<Data> m_data;
};
