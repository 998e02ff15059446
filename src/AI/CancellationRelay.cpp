#include "AI/CancellationRelay.h"

std::shared_ptr<CancellationRelay> CancellationRelay::watch(const CancellationToken &token)
{
    // The last owner may let go on another thread; deleteLater deletes on the relay's own.
    std::shared_ptr<CancellationRelay> relay(new CancellationRelay, [](CancellationRelay *r) { r->deleteLater(); });
    relay->m_token = token;
    std::weak_ptr<CancellationRelay> weak = relay;
    relay->m_callback = token.onCancel([weak] {
        if (auto held = weak.lock()) {
            QMetaObject::invokeMethod(held.get(), [weak] {
                if (auto alive = weak.lock())
                    Q_EMIT alive->cancelled();
            }, Qt::QueuedConnection);
        }
    });
    return relay;
}

CancellationRelay::~CancellationRelay()
{
    m_token.removeCallback(m_callback);
}
