#pragma once

#include "Extract/ExtractedContent.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

// One-sentence descriptions of items by an on-device language model. No such model exists on this
// platform, so the summariser reports itself unavailable and describes nothing; the prompt and
// limits stand ready for a model plugged in behind `Model`.
namespace OnDeviceSummariser {

struct Availability
{
    bool available = false;
    QString reason; // the user-facing reason when unavailable

    static Availability makeAvailable() { return {true, {}}; }
    static Availability unavailable(QString reason) { return {false, std::move(reason)}; }
    bool operator==(const Availability &) const = default;
};

inline const QString instructions = QStringLiteral(
    "Describe what this file is in one plain sentence of at most 20 words, e.g. \"An invoice from a web host for "
    "annual hosting, due in December.\" Say what kind of document it is and what it's about. No preamble.");
constexpr qsizetype minimumExcerpt = 40;
constexpr qsizetype promptExcerpt = 1200;
constexpr int responseTokenLimit = 60;
constexpr std::chrono::milliseconds timeLimit{10000};
constexpr qsizetype descriptionCap = 200;

// A language model: given instructions, a prompt and a token limit, its answer. A model also says
// whether it can be used. None is installed here.
struct Model
{
    std::function<Availability()> availability;
    std::function<QCoro::Task<QString>(QString instructions, QString prompt, int maxTokens)> respond;
};

Availability availability();
// Never fails: an unavailable model, a short excerpt, a failure, an empty or a late answer all
// give no description.
QCoro::Task<std::optional<QString>> describe(ExtractedContent content);

// The prompt sent for `content`, or none when its excerpt is too short to be worth asking about.
std::optional<QString> prompt(const ExtractedContent &content);
// The description kept from a model's answer.
std::optional<QString> description(const QString &answer);

// Replaces the model (tests; a future on-device model). An empty model means none.
void setModel(Model model);

} // namespace OnDeviceSummariser
