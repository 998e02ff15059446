#pragma once

#include "App/Organiser.h"

#include <QPointer>

#include <cstdint>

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
    // Whether the organiser still exists and still watches as it did when the task began. Every
    // stop(), and so every start(), begins a new watch: the stores are scoped to the new place
    // then, so work begun for the old one must neither write to them nor show its state.
    bool current() const;

private:
    QPointer<Organiser> m_organiser;
    std::uint64_t m_watch = 0;
};
