#pragma once

#include "AI/AnthropicClient.h"
#include "AI/JSONValue.h"
#include "AI/MessagesAPI.h"
#include "Plan/PlanTypes.h"

#include <QString>

#include <vector>

// What a Restructure run is made of: the units it files, the folders the user keeps, the two tools
// (one design request, then one assignment request per batch) and the user texts of both. The
// engine sends the requests; this type only prepares them, and RestructureValidator judges the
// answers.
struct Restructurer
{
    AnthropicClient client;
    QString model;

    // One thing to be filed: a top-level item, or an entry directly inside a top-level folder the
    // user did not keep.
    struct Unit
    {
        QString id;           // "u1", "u2", …, distinct within a run
        QString relativePath; // "name" or "Folder/name"
        QString key;          // item key
        QString name;
        bool isFolder = false;
        QString absolutePath;
        QString summary;

        // The folder holding the unit, relative to the watched folder; empty at the top level.
        QString parent() const;

        bool operator==(const Unit &) const = default;
    };

    // A top-level folder the user keeps unchanged.
    struct KeptFolder
    {
        QString path;
        int itemCount = 0;
        QString description;
        bool isShared = false; // carried for the engine, never shown to the model

        bool operator==(const KeptFolder &) const = default;
    };

    // The decoded answer of the design request.
    struct Structure
    {
        struct Folder
        {
            QString path; // as the model wrote it
            QString description;

            bool operator==(const Folder &) const = default;
            static Folder fromJSON(const JSONValue::Decoder &json);
        };

        std::vector<Folder> folders;

        bool operator==(const Structure &) const = default;
        static Structure fromJSON(const JSONValue::Decoder &json);
    };

    // The decoded answer of one assignment request.
    struct Assignments
    {
        struct Assignment
        {
            QString itemID;
            QString reason;
            QString destination; // as the model wrote it

            bool operator==(const Assignment &) const = default;
            static Assignment fromJSON(const JSONValue::Decoder &json);
        };

        std::vector<Assignment> moves;
        std::vector<ProposedPlan::Leave> leaveInPlace;

        bool operator==(const Assignments &) const = default;
        static Assignments fromJSON(const JSONValue::Decoder &json);
    };

    static const MessagesRequest::Tool &structureTool();
    static const MessagesRequest::Tool &assignmentsTool();

    // The one text block of the design request: every unit of the run and the kept folders.
    static QString designContent(const std::vector<Unit> &units, const std::vector<KeptFolder> &kept,
                                 const QString &watchedFolderName);
    // The one text block of an assignment request for one batch of units.
    static QString assignContent(const std::vector<Unit> &units, const std::vector<Structure::Folder> &structure,
                                 const std::vector<KeptFolder> &kept, const QString &watchedFolderName);
};
