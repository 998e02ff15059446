#pragma once

#include <QString>

#include <exception>
#include <string>

// Base of every failure that reaches a user: it carries the sentence shown to them.
// Typed errors (AccessError, AnthropicError, …) derive from it and add what callers branch on.
class Error : public std::exception
{
public:
    explicit Error(QString text) : m_text(std::move(text)), m_utf8(m_text.toStdString()) {}

    // The user-facing sentence, shown unchanged.
    const QString &text() const noexcept { return m_text; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_text;
    std::string m_utf8;
};

// A time limit passed first. A plain marker: callers turn it into a note or an absent result.
class TimeoutError : public std::exception
{
public:
    const char *what() const noexcept override { return "timed out"; }
};

// The caller's own work was cancelled (a stopped run, a closed window). Never shown as a failure.
class CancelledError : public std::exception
{
public:
    const char *what() const noexcept override { return "cancelled"; }
};

// The sentence to show for any failure: an Error's own text, else the exception's message.
inline QString errorText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error &error) {
        return error.text();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Something went wrong.");
    }
}

// Whether the failure is a cancellation of the caller's own work.
inline bool isCancellation(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
        return false;
    }
}
