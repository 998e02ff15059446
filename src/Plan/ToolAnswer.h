#pragma once

#include "AI/MessagesAPI.h"
#include "Plan/PlanTypes.h"

#include <QString>

// Reads the input of the forced tool out of an answer, checked in the order every planner step
// uses: a "max_tokens" stop, then a missing call of `tool`, then an input of the wrong shape.
// Throws PlannerError.
template<typename T>
T readToolAnswer(const MessagesResponse &response, const QString &tool)
{
    // A cut-off answer may still hold a complete-looking call; it is never trusted.
    if (response.stopReason == QStringLiteral("max_tokens"))
        throw PlannerError::truncated();
    const std::optional<JSONValue> input = response.toolInput(tool);
    if (!input)
        throw PlannerError::noToolCall();
    try {
        return input->decode<T>();
    } catch (const JSONValue::DecodingError &error) {
        throw PlannerError::malformed(error.text());
    } catch (const JSONValue::EncodingError &error) {
        throw PlannerError::malformed(error.text());
    }
}
