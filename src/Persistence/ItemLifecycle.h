#pragma once

#include "Persistence/StoredModels.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

// What happens to an item that changes its status, and the one table that says which status it
// then has. Every status the item cache writes is looked up here, so that what a status means is
// decided in one place: the engine says what happened, never which status follows.
enum class ItemEvent {
    Baseline,          // it was in the folder when watching began
    Read,              // read as a new item (or read again after it changed), ready to plan
    ReadKeepingStatus, // read for Organise or Restructure, which decide nothing about it
    Held,              // in a plan that waits for the person's review
    Planned,           // in a plan that was filed without moving it (the model left it in place)
    PlanGone,          // its plan went away unfiled (discarded, or applied without moving it)
    OfferedAgain,      // its plan, still undecided, is to be offered again (a restart, a new plan)
    PlanAgain,         // Plan Again: it is planned afresh
    Filed,             // moved by Kelvory
    FiledBeforeAKill,  // moved by a run that was killed before it could say so
    LeftAlone,         // left where it is: unticked in a review, or put back by an undo
    PersonsFolder,     // a folder Kelvory found was the person's, not its own
    Moved,             // only its path changed (a folder renamed or merged around it)
    Categorised,       // a folder Kelvory made as a category
    Pinned,
    Unpinned,
    Refused,           // the model could not plan it
    AskedAgain,        // a refused item whose time to be asked again has come
};

namespace ItemLifecycle {

// Every status and every event, in declaration order (for tables and tests).
inline constexpr std::array<ItemStatus, 9> statuses{ItemStatus::Baseline, ItemStatus::Summarised, ItemStatus::Planned,
                                                    ItemStatus::Filed,    ItemStatus::LeftAlone,  ItemStatus::Pinned,
                                                    ItemStatus::Category, ItemStatus::Refused,    ItemStatus::Held};
inline constexpr std::array<ItemEvent, 18> events{
    ItemEvent::Baseline,   ItemEvent::Read,      ItemEvent::ReadKeepingStatus, ItemEvent::Held,
    ItemEvent::Planned,    ItemEvent::PlanGone,  ItemEvent::OfferedAgain,      ItemEvent::PlanAgain,
    ItemEvent::Filed,      ItemEvent::FiledBeforeAKill, ItemEvent::LeftAlone,  ItemEvent::PersonsFolder,
    ItemEvent::Moved,      ItemEvent::Categorised, ItemEvent::Pinned,          ItemEvent::Unpinned,
    ItemEvent::Refused,    ItemEvent::AskedAgain};

// The status a record in `from` has after `event`; `from` empty: the item has no record yet.
// Empty: the event leaves the record as it is, or (with no record) makes none.
std::optional<ItemStatus> after(std::optional<ItemStatus> from, ItemEvent event);

// The status of an existing record after `event`: `from` itself where the event leaves it alone.
ItemStatus statusAfter(ItemStatus from, ItemEvent event);

// SQL over the column `status_raw`, built from this table's own constant texts only; a stored
// text that names no status is taken for the first status, as it reads.
// A condition: the records whose status `event` changes.
QByteArray changesSql(ItemEvent event);
// An expression: a record's raw status after `event`.
QByteArray statusAfterSql(ItemEvent event);

} // namespace ItemLifecycle
