// Organise and Restructure runs.

#include "App/Organiser.h"

#include "App/OrganiserTask.h"

QCoro::Task<void> Organiser::reorganise(CancellationToken token)
{
    Q_UNUSED(token);
    co_return;
}

QCoro::Task<void> Organiser::restructure(QSet<QString> keep, CancellationToken token)
{
    Q_UNUSED(keep);
    Q_UNUSED(token);
    co_return;
}

QCoro::Task<Organiser::Inventory> Organiser::restructureInventory()
{
    co_return Inventory{};
}
