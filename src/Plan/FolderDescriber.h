#pragma once

#include "AI/AnthropicClient.h"
#include "AI/MessagesAPI.h"
#include "Plan/PlanTypes.h"

#include <QMap>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <vector>

// Asks the model for one plain sentence per folder saying what belongs in it, from the folder's
// path, its item count and a sample of its contents. Storing the sentences is the caller's job.
class FolderDescriber
{
public:
    struct Folder
    {
        struct Sample
        {
            QString name;
            bool isFolder = false;
            std::optional<QString> summary; // the item's summary from the item cache

            bool operator==(const Sample &) const = default;
        };

        QString id;   // what the answer calls "folder_id"; meant to be unique in one call
        QString path; // as shown to the model; the key of the result
        int itemCount = 0;
        std::vector<Sample> samples;

        bool operator==(const Folder &) const = default;
    };

    // The tool input as read.
    struct Result
    {
        struct Description
        {
            QString folderID;    // "folder_id"
            QString description; // "description"

            bool operator==(const Description &) const = default;
            static Description fromJSON(const JSONValue::Decoder &json);
        };

        std::vector<Description> descriptions; // "descriptions"

        bool operator==(const Result &) const = default;
        static Result fromJSON(const JSONValue::Decoder &json);
    };

    FolderDescriber(AnthropicClient client, QString model) : m_client(std::move(client)), m_model(std::move(model)) {}

    static const QString systemPrompt;
    static inline const QString toolName = QStringLiteral("submit_folder_descriptions");
    static constexpr qint64 maxTokens = 4096;
    static constexpr std::chrono::milliseconds timeout{120000};

    // The tool every describer request offers and forces; built once.
    static const MessagesRequest::Tool &tool();

    // One sentence per folder, by folder path. No folders: no request, an empty map. Descriptions of
    // ids that were not sent and blank ones are dropped; a later one for a folder replaces an
    // earlier one. Throws the client's errors unchanged or PlannerError.
    QCoro::Task<QMap<QString, QString>> describe(std::vector<Folder> folders, QString watchedFolderName,
                                                 QString apiKey, CancellationToken cancellation = {}) const;

    MessagesRequest request(const std::vector<Folder> &folders, const QString &watchedFolderName) const;
    // The descriptions of an answer that was read, by folder path.
    static QMap<QString, QString> descriptionsByPath(const std::vector<Folder> &folders, const Result &result);

    // The text of the user message.
    static QString content(const std::vector<Folder> &folders, const QString &watchedFolderName);

private:
    AnthropicClient m_client;
    QString m_model;
};
