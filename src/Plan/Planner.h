#pragma once

#include "AI/AnthropicClient.h"
#include "AI/MessagesAPI.h"
#include "Persistence/Snapshots.h"
#include "Plan/PlanTypes.h"
#include "Plan/ToolAnswer.h"
#include "Watch/FolderNode.h"

#include <QMap>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <vector>

// Asks the model where each newly arrived item of a watched folder belongs. It decides nothing
// about files: it renders the folder and the items into one request, forces the answer through
// the tool "submit_move_plan" and decodes it. The validator judges the answer.
class Planner
{
public:
    struct Input
    {
        struct Item
        {
            QString id; // "i1", "i2", … : the id the model quotes back
            ItemSnapshot snapshot;

            bool operator==(const Item &) const = default;
        };

        QString watchedFolderName;
        std::vector<FolderNode> folders;      // the outline: top-level nodes with their children
        QMap<QString, QString> descriptions;  // folder note by relative path
        QMap<QString, QString> plannedFolders; // folders earlier batches of this run will create
        std::vector<Item> items;              // in the order they are listed

        bool operator==(const Input &) const = default;
    };

    Planner(AnthropicClient client, QString model) : m_client(std::move(client)), m_model(std::move(model)) {}

    static const QString systemPrompt;
    static inline const QString toolName = QStringLiteral("submit_move_plan");
    static constexpr qint64 maxTokens = 8192;
    static constexpr std::chrono::milliseconds timeout{120000};

    // The tool every planner request offers and forces; built once.
    static const MessagesRequest::Tool &tool();

    // Asks the model about one batch. Throws the client's errors unchanged (AnthropicError,
    // CancelledError, …) or PlannerError when the answer cannot be used. Tests nothing beyond the
    // answer's shape: that is the validator's job.
    QCoro::Task<ProposedPlan> plan(Input input, QString apiKey, CancellationToken cancellation = {}) const;

    MessagesRequest request(const Input &input) const;
    // The blocks of the one user message: the text, then each item's thumbnail after its label.
    static std::vector<MessagesRequest::ContentBlock> userContent(const Input &input);

    // The first text block of the user message: the folder as it is, then the items to place.
    static QString userText(const Input &input);
    // How an item is shown to the model after its "[id] ": its summary (the body, when there is
    // one, on a quoted line below), else its name; kept to those lines whatever they hold.
    static QString itemText(const ItemSnapshot &snapshot);
    // Every folder of the outline in pre-order, each before its children.
    static std::vector<FolderNode> flatten(const std::vector<FolderNode> &folders);

private:
    AnthropicClient m_client;
    QString m_model;
};
