#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <QEventLoop>

#include <chrono>
#include <exception>
#include <optional>

namespace TestSupport {

namespace detail {
template<typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::optional<T> *value, std::exception_ptr *failure, QEventLoop *loop, bool *done)
{
    try {
        value->emplace(co_await std::move(task));
    } catch (...) {
        *failure = std::current_exception();
    }
    *done = true;
    loop->quit();
}
QCoro::Task<void> settleVoid(QCoro::Task<void> task, std::exception_ptr *failure, QEventLoop *loop, bool *done);
} // namespace detail

// Runs a coroutine to its end inside a nested event loop and returns its value (or rethrows its
// failure, which QCoro::waitFor would lose).
template<typename T>
T await(QCoro::Task<T> &&task)
{
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr failure;
    bool done = false;
    auto runner = detail::settle<T>(std::move(task), &value, &failure, &loop, &done);
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*value);
}
void await(QCoro::Task<void> &&task);

// A temporary folder whose path is canonical (no symlinked levels), removed afterwards.
class Folder
{
public:
    Folder();
    QString path() const { return m_path; }
    QString file(const QString &relative) const;
    // Writes `bytes` at `relative` (making parent folders) and returns the absolute path.
    QString write(const QString &relative, const QByteArray &bytes = {}) const;
    QString makeFolder(const QString &relative) const;

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// The bytes of the file at `path`; empty when it is missing or unreadable.
QByteArray readFile(const QString &path);

// The committed fixtures folder (tests/fixtures).
QString fixture(const QString &name);

// Milliseconds since `start`.
qint64 elapsedMs(std::chrono::steady_clock::time_point start);

} // namespace TestSupport
