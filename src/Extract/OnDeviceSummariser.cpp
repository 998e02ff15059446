/*
 * Turns an item's excerpt into a prompt, sends it to whichever model was last installed and tidies
 * the answer into a short description. describe() runs the steps in order: availability, prompt, a
 * request under a time limit, then description(). The installed model is the one piece of shared
 * state, reached under a mutex.
 */
#include "Extract/OnDeviceSummariser.h"

#include "Runtime/Text.h"
#include "Runtime/Timeout.h"

#include <mutex>

namespace OnDeviceSummariser {

namespace {

std::mutex modelMutex;
Model installedModel;

Model currentModel()
{
    // Returns a copy, so the lock is released before the model's own functions run and a slow
    // answer never holds up setModel().
    std::lock_guard lock(modelMutex);
    return installedModel;
}

const QString noModel = QStringLiteral("No on-device model is available on this computer.");

} // namespace

void setModel(Model model)
{
    std::lock_guard lock(modelMutex);
    installedModel = std::move(model);
}

Availability availability()
{
    const Model model = currentModel();
    if (!model.availability || !model.respond)
        return Availability::unavailable(noModel);
    return model.availability();
}

std::optional<QString> prompt(const ExtractedContent &content)
{
    const QString excerpt = ExtractedContent::collapse(content.excerpt);
    // Measured after collapsing, so 39 characters give no prompt and 40 do.
    if (Text::length(excerpt) < minimumExcerpt)
        return std::nullopt;
    return QStringLiteral("File name: ") + content.name + QStringLiteral("\nKind: ") + content.kind
        + QStringLiteral("\nContent excerpt:\n") + Text::prefix(excerpt, promptExcerpt);
}

std::optional<QString> description(const QString &answer)
{
    const QString trimmed = Text::trimmedBlanksAndNewlines(answer);
    if (trimmed.isEmpty())
        return std::nullopt;
    return Text::prefix(trimmed, descriptionCap);
}

namespace {

// Model and text are taken by value, so the coroutine's frame owns them across the suspension.
QCoro::Task<QString> ask(Model model, QString text, CancellationToken)
{
    co_return co_await model.respond(instructions, text, responseTokenLimit);
}

} // namespace

QCoro::Task<std::optional<QString>> describe(ExtractedContent content)
{
    if (!availability().available)
        co_return std::nullopt;
    const std::optional<QString> text = prompt(content);
    if (!text)
        co_return std::nullopt;
    const Model model = currentModel();
    try {
        // A named local: g++ 12 may destroy a capturing temporary in a co_await expression twice.
        const std::function<QCoro::Task<QString>(CancellationToken)> request = [model, text](CancellationToken token) {
            return ask(model, *text, token);
        };
        const QString answer = co_await withTimeout<QString>(timeLimit, request);
        co_return description(answer);
    } catch (...) {
        // A throwing model ends here as no description.
        co_return std::nullopt;
    }
}

} // namespace OnDeviceSummariser
