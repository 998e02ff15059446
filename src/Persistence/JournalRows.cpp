/*
 * Holds the SQL and the binding order for writing, rewriting and withdrawing journal rows on the
 * connection the caller passes in; nothing here opens a transaction, so writes that must stand or
 * fall together need one around them.
 */
#include "Persistence/JournalRows.h"

#include "Runtime/Text.h"

using Sqlite::Statement;

namespace JournalRows {

const char *const insertRunSQL =
    "INSERT INTO activity_runs (run_id, date, mode_raw, undone_at, undoes_run_id) VALUES (?1, ?2, ?3, ?4, ?5)";
std::string insertEntriesSQL(int rows)
{
    std::string sql = "INSERT INTO move_entries (entry_id, run_id, sequence, kind_raw, file_key, name, source_path, "
                      "destination_path, reason, date, undone_at) VALUES ";
    for (int row = 0; row < rows; ++row) {
        // Parameter numbers run on across the rows: for two rows the first takes ?1 to ?11 and the
        // second ?12 to ?22, so a caller binds row r from r * 11 + 1.
        const int first = row * 11;
        sql += row == 0 ? "(" : ", (";
        for (int column = 1; column <= 11; ++column)
            sql += "?" + std::to_string(first + column) + (column < 11 ? ", " : ")");
    }
    return sql;
}

void insertRun(Sqlite::Connection &db, const ActivityRun &run)
{
    Statement insert = db.prepare(insertRunSQL);
    insert.bind(1, run.runID).bind(2, run.date).bind(3, run.modeRaw).bind(4, run.undoneAt).bind(5, run.undoesRunID);
    insert.run();
}

const char *const updateEntrySQL = "UPDATE move_entries SET kind_raw = ?2, file_key = ?3, name = ?4, source_path = ?5, "
                                   "destination_path = ?6, reason = ?7 WHERE entry_id = ?1";

void updateEntry(Statement &update, const QUuid &entryID, const JournalChange &actual)
{
    update.bind(1, entryID).bind(2, JournalChange::rawText(actual.kind)).bind(3, actual.fileKey);
    update.bind(4, actual.name).bind(5, actual.sourcePath).bind(6, actual.destinationPath);
    update.bind(7, Text::boundedLine(actual.reason));
    update.run();
    // Left ready to be bound again, since the caller's statement serves many entries.
    update.reset();
}

void updateEntry(Sqlite::Connection &db, const QUuid &entryID, const JournalChange &actual)
{
    Statement update = db.prepare(updateEntrySQL);
    updateEntry(update, entryID, actual);
}

bool withdrawEntry(Sqlite::Connection &db, const QUuid &entryID, const QUuid &runID, bool lastOfRun)
{
    // An id that matches no entry deletes nothing, so a null id with lastOfRun set takes out just
    // the run.
    db.prepare("DELETE FROM move_entries WHERE entry_id = ?1").bind(1, entryID).run();
    if (!lastOfRun)
        return false;
    db.prepare("DELETE FROM activity_runs WHERE run_id = ?1").bind(1, runID).run();
    return true;
}

} // namespace JournalRows
