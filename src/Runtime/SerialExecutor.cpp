#include "Runtime/SerialExecutor.h"

SerialExecutor::SerialExecutor(const QString &name)
{
    m_pool.setMaxThreadCount(1);
    // Keep the one thread for the executor's life: stores keep per-thread state warm and thread
    // start-up is not free.
    m_pool.setExpiryTimeout(-1);
    m_pool.setObjectName(name);
}

SerialExecutor::~SerialExecutor()
{
    m_pool.waitForDone();
}

void SerialExecutor::drain()
{
    submit([] {}).waitForFinished();
}

QThreadPool &workerPool()
{
    return *QThreadPool::globalInstance();
}
