#pragma once

#include "Runtime/Cancellation.h"

#include <QObject>

#include <memory>

// Brings a token's cancellation, which may happen on any thread, back to the thread that made the
// relay as a signal, so a waiting coroutine can stop its timer or abort its request there.
class CancellationRelay : public QObject
{
    Q_OBJECT
public:
    static std::shared_ptr<CancellationRelay> watch(const CancellationToken &token);
    ~CancellationRelay() override;

Q_SIGNALS:
    void cancelled();

private:
    CancellationRelay() = default;

    CancellationToken m_token;
    int m_callback = 0;
};
