/*
 * Formats counts through the default QLocale; of() builds on number(), so zero items gives "0
 * items".
 */
#include "Runtime/Counts.h"

#include <QLocale>

namespace Counts {

QString number(qint64 count)
{
    return QLocale().toString(count);
}

QString of(qint64 count, QStringView noun)
{
    QString text = number(count) + QLatin1Char(' ');
    text.append(noun);
    if (count != 1)
        text += QLatin1Char('s');
    return text;
}

} // namespace Counts
