#pragma once

#include "AI/AnthropicClient.h"
#include "AI/JSONValue.h"
#include "AI/MessagesAPI.h"
#include "Persistence/Snapshots.h"
#include "Plan/PlanTypes.h"
#include "Runtime/Cancellation.h"
#include "Watch/ScannedItem.h"

#include <QCoro/QCoroTask>

#include <QMap>
#include <QString>

#include <optional>
#include <vector>

// The model's answer to an Organise request, as decoded and not yet trusted.
struct ProposedReorganisation
{
    // One proposed rename or merge. `action` stays free text: the validator, not decoding,
    // refuses anything but "rename" and "merge".
    struct FolderChange
    {
        QString folderID;
        QString reason;
        QString action;
        QString target;
        QString targetDescription;

        bool operator==(const FolderChange &) const = default;
        static FolderChange fromJSON(const JSONValue::Decoder &json);
    };

    std::vector<FolderChange> folderChanges;
    std::vector<ProposedPlan::Move> moves;
    std::vector<ProposedPlan::Leave> leaveInPlace;

    bool operator==(const ProposedReorganisation &) const = default;
    // Every key is required; nothing is trimmed or checked here.
    static ProposedReorganisation fromJSON(const JSONValue::Decoder &json);
};

// The planner of an Organise run: shows the model the folders (with a sample of each) and one
// batch of loose items, and decodes its answer. It decides nothing; ReorganiseValidator does.
struct Reorganiser
{
    AnthropicClient client;
    QString model;

    // One folder shown to the model.
    struct Folder
    {
        struct Child
        {
            QString id; // the folder's id, ".c", a number: "f2.c1"
            ScannedItem item;

            bool operator==(const Child &) const = default;
        };

        QString id;   // "f1", "f2", … in list order
        QString path; // relative, one or two levels
        int itemCount = 0;
        QString description;
        bool appCreated = false; // only these may be renamed or merged, or have children moved out
        std::vector<Child> children;
        std::optional<ScannedItem> item; // a user's top-level folder, which may be moved whole

        bool operator==(const Folder &) const = default;
    };

    struct LooseItem
    {
        QString id; // "i" and a number, distinct within the run
        ItemSnapshot snapshot;

        bool operator==(const LooseItem &) const = default;
    };

    struct Input
    {
        QString watchedFolderName;
        std::vector<Folder> folders;
        std::vector<LooseItem> looseItems;

        bool operator==(const Input &) const = default;
    };

    static const QString systemPrompt;
    static const MessagesRequest::Tool &tool();

    // Sends one batch and decodes the answer. Throws the client's errors unchanged, or PlannerError
    // when the answer was cut off, holds no plan, or cannot be read.
    QCoro::Task<ProposedReorganisation> plan(Input input, QString apiKey, CancellationToken cancellation = {}) const;
    MessagesRequest request(const Input &input) const;
    static std::vector<MessagesRequest::ContentBlock> userContent(const Input &input);

    // The folders as a later batch of the same run should see them once `plan` is applied: every
    // one shown as a user's folder without children, so later batches only file loose items.
    static std::vector<Folder> foldersAfter(const ValidatedPlan &plan, const std::vector<Folder> &original,
                                            const QMap<QString, QString> &notes);
};
