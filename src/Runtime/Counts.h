#pragma once

#include <QString>
#include <QStringView>

// Every count a person reads (a window, a menu, a notification, the tray) is written here, so one
// window never shows "1,203 items" beside "Summarised 1203". Counts Kelvory writes for itself or
// for the model (prompts, the log, ids) keep plain digits.
namespace Counts {

// The count in the locale's digits and grouping: "1,203" in en_US, "1.203" in de_DE.
QString number(qint64 count);

// The count and its noun, which takes an "s" unless the count is one: "1 item", "1,203 items".
QString of(qint64 count, QStringView noun);

} // namespace Counts
