#pragma once

#include "Platform/Paths.h"
#include "Runtime/Error.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// A failure of the keyring. Its text never holds the key.
class KeychainError : public Error
{
public:
    enum class Kind { UnexpectedStatus, UndecodableItem };

    // `message` is the keyring's own description of the failure, when it gives one.
    static KeychainError unexpectedStatus(qint32 status, const QString &message);
    static KeychainError undecodableItem();

    Kind kind() const noexcept { return m_kind; }
    qint32 status() const noexcept { return m_status; }

    bool operator==(const KeychainError &other) const
    {
        return m_kind == other.m_kind && (m_kind != Kind::UnexpectedStatus || m_status == other.m_status);
    }

private:
    KeychainError(Kind kind, qint32 status, QString text) : Error(std::move(text)), m_kind(kind), m_status(status) {}
    Kind m_kind;
    qint32 m_status;
};

// The API key's item in the user's keyring (Secret Service), identified by `service` and
// `account`. Every call runs on the worker pool, never on the main thread, and the key is never
// logged or put into an error.
struct KeychainStore
{
    QString service = QString::fromLatin1(Paths::applicationId);
    QString account = QStringLiteral("anthropic-api-key");

    // Given to the item when it is first added; saving again keeps the item's label.
    static inline const QString label = QStringLiteral("Kelvory — Anthropic API key");

    // The saved key unchanged, or none when there is no item. Throws KeychainError.
    QCoro::Task<std::optional<QString>> read() const;
    // Replaces the saved key, adding the item when there is none. Throws KeychainError.
    QCoro::Task<void> save(const QString &key) const;
    // Removes the item; succeeds when there is none. Throws KeychainError.
    QCoro::Task<void> remove() const;

    bool operator==(const KeychainStore &) const = default;
};
