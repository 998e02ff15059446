#pragma once

#include "AI/JSONValue.h"
#include "Move/MoverTypes.h"
#include "Runtime/Error.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

// The tool input of "submit_move_plan", exactly as the model sent it. Nothing in it is trusted:
// the validators judge every value.
struct ProposedPlan
{
    struct Move
    {
        QString itemID;               // "item_id"
        QString destination;          // "destination", as written by the model
        bool newFolder = false;       // "new_folder"
        QString newFolderDescription; // "new_folder_description"
        QString reason;               // "reason"

        bool operator==(const Move &) const = default;
        static Move fromJSON(const JSONValue::Decoder &json);
    };

    // Also the shape of the leave-alone entries of the Organise and Restructure answers.
    struct Leave
    {
        QString itemID; // "item_id"
        QString reason; // "reason"

        bool operator==(const Leave &) const = default;
        static Leave fromJSON(const JSONValue::Decoder &json);
    };

    std::vector<Move> moves;         // "moves", in the model's order
    std::vector<Leave> leaveInPlace; // "leave_in_place"

    bool operator==(const ProposedPlan &) const = default;
    // Every key is required and must have its JSON type; nothing is trimmed or filled in.
    static ProposedPlan fromJSON(const JSONValue::Decoder &json);
};

// A plan that passed a validator: what moves, what changes, and what was refused or left alone
// and why. It lives in memory only, until it is applied, discarded or replaced.
struct ValidatedPlan
{
    enum class Mode { Incremental, Reorganise, Restructure };

    struct FolderChange
    {
        enum class Action { Rename, Merge };

        QString folder;            // relative path of the existing folder
        Action action = Action::Rename;
        QString target;            // relative path it is renamed to, or merged into
        QString reason;
        bool createsTarget = false;
        QString targetDescription;

        bool operator==(const FolderChange &) const = default;
    };

    struct Move
    {
        QString itemKey;
        QString itemName;
        bool isFolderItem = false;
        QString sourcePath;    // absolute
        QString currentFolder; // relative; empty at the top level
        QString destination;   // relative
        bool createsFolder = false;
        QString reason;        // the model's, as sent
        QStringList notes;     // warnings for the reviewer, in the order found

        bool operator==(const Move &) const = default;
    };

    struct Rejected
    {
        // The refusals the engine acts on, told apart by kind: the reason is a sentence for
        // people, and names in it keep whatever Unicode form they were written in.
        enum class Kind {
            Other,
            ExistingItem, // the destination's first folder is an item at the top level, not a folder
        };

        QUuid id = QUuid::createUuid(); // fresh, so two refusals of one item stay distinct
        QString itemID;                 // as the model used it; may never have been given out
        std::optional<QString> itemName;
        QString destination;            // as proposed; empty for a refused leave-in-place entry
        QString reason;
        Kind kind = Kind::Other;

        bool operator==(const Rejected &) const = default;
    };

    struct Left
    {
        QString itemKey;
        QString itemName;
        QString reason;
        bool isFolder = false; // a folder or package

        bool operator==(const Left &) const = default;
    };

    QUuid id = QUuid::createUuid();
    QDateTime createdAt;
    Mode mode = Mode::Incremental;
    std::vector<FolderChange> folderChanges;
    std::vector<Move> accepted;
    std::vector<Rejected> rejected;
    std::vector<Left> leftInPlace;
    QStringList unaddressed;         // names of items the model never mentioned
    QMap<QString, QString> newFolders; // relative path → description ("" when none)
    QSet<QString> sourceFolders;     // folders a Restructure empties, removed after applying
    // How each accepted item looked when it was planned, by item key, so that only that item is
    // moved; an item without one (an Organise or Restructure run's) is known by its key alone.
    QHash<QString, Mover::PlannedLook> plannedLooks;

    // Adds a later batch's plan to this one. Keeps this plan's identity, date and mode; appends
    // the lists, keeps the first description of a new folder, unites the source folders.
    void merge(const ValidatedPlan &other);

    bool operator==(const ValidatedPlan &) const = default;
};

QString folderChangeActionText(ValidatedPlan::FolderChange::Action action); // "rename" / "merge"

// Why a planner step could not use the model's answer. Its text is the folder's failure text.
class PlannerError : public Error
{
public:
    enum class Kind { Malformed, NoToolCall, Truncated };

    static PlannerError malformed(const QString &message);
    static PlannerError noToolCall();
    static PlannerError truncated();

    Kind kind() const noexcept { return m_kind; }
    const QString &message() const noexcept { return m_message; }

    bool operator==(const PlannerError &other) const
    {
        return m_kind == other.m_kind && (m_kind != Kind::Malformed || m_message == other.m_message);
    }

private:
    PlannerError(Kind kind, QString message, QString text);

    Kind m_kind;
    QString m_message;
};
