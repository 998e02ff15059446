/*
 * Gives tests a scratch directory, a blocking way to run coroutines, and small file and timing
 * helpers. Paths from Folder are built on one root fixed at construction. Awaiting wraps the task
 * in a second coroutine that records failure and completion in the caller's locals, then quits the
 * caller's event loop.
 */
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TestSupport {

Folder::Folder()
{
    m_path = QFileInfo(m_dir.path()).canonicalFilePath();
}

QString Folder::file(const QString &relative) const
{
    return m_path + QLatin1Char('/') + relative;
}

QString Folder::write(const QString &relative, const QByteArray &bytes) const
{
    const QString target = file(relative);
    QDir().mkpath(QFileInfo(target).path());
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        qFatal("cannot write test file %s", qPrintable(target));
    return target;
}

QString Folder::makeFolder(const QString &relative) const
{
    const QString target = file(relative);
    QDir().mkpath(target);
    return target;
}

namespace detail {
QCoro::Task<void> settleVoid(QCoro::Task<void> task, std::exception_ptr *failure, QEventLoop *loop, bool *done)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *failure = std::current_exception();
    }
    *done = true;
    loop->quit();
}
} // namespace detail

void await(QCoro::Task<void> &&task)
{
    QEventLoop loop;
    std::exception_ptr failure;
    bool done = false;
    auto runner = detail::settleVoid(std::move(task), &failure, &loop, &done);
    // A task that never suspends has already called quit() by now, which does nothing before
    // exec(); entering the loop then would hang.
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString fixture(const QString &name)
{
    const QByteArray root = qgetenv("KELVORY_FIXTURES");
    // With the variable unset, "a.txt" becomes "/a.txt".
    return QString::fromLocal8Bit(root) + QLatin1Char('/') + name;
}

qint64 elapsedMs(std::chrono::steady_clock::time_point start)
{
    // The cast truncates, so 1.9 ms counts as 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace TestSupport
