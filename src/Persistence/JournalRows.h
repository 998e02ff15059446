#pragma once

#include "Persistence/JournalChange.h"
#include "Persistence/Snapshots.h"
#include "Persistence/Sqlite.h"

#include <QUuid>

#include <string>

// The journal's rows as its writers write them: the activity store, the run writer of an apply
// and the undo's marker.
namespace JournalRows {

extern const char *const insertRunSQL;
extern const char *const updateEntrySQL;
// An entry's insert, for `rows` rows at once (1: one), each row's eleven parameters after the row
// before's.
std::string insertEntriesSQL(int rows);

void insertRun(Sqlite::Connection &db, const ActivityRun &run);
// Writes the entry again as `actual`, through `update` (prepared from updateEntrySQL) or a
// statement of its own.
void updateEntry(Sqlite::Statement &update, const QUuid &entryID, const JournalChange &actual);
void updateEntry(Sqlite::Connection &db, const QUuid &entryID, const JournalChange &actual);
// Withdraws an entry written ahead of a change that was not made, and its run with it when that
// was the run's only entry. Returns whether the run went.
bool withdrawEntry(Sqlite::Connection &db, const QUuid &entryID, const QUuid &runID, bool lastOfRun);

} // namespace JournalRows
