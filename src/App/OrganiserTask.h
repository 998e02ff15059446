#pragma once

#include "App/Organiser.h"

#include <QPointer>

// Counts one of an organiser's coroutines as running for as long as it lives, so that shutdown can
// wait for every task to end before the stores go (Organiser::whenIdle). Holds the organiser weakly:
// a task that outlives its organiser ends without touching it.
class OrganiserTask
{
public:
    explicit OrganiserTask(Organiser *organiser);
    ~OrganiserTask();
    OrganiserTask(const OrganiserTask &) = delete;
    OrganiserTask &operator=(const OrganiserTask &) = delete;

    // Whether the organiser still exists; checked after every await.
    bool alive() const { return !m_organiser.isNull(); }
    explicit operator bool() const { return alive(); }

private:
    QPointer<Organiser> m_organiser;
};
