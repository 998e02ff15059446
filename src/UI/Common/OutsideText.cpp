#include "UI/Common/OutsideText.h"

#include "Runtime/TextExits.h"
#include "UI/Common/MenuItemAccessible.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

namespace {

class PlainLabels final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish) {
            // Tooltips are labels too; their text is already made safe by forToolTip.
            if (auto *label = qobject_cast<QLabel *>(watched);
                label && !label->inherits("QTipLabel") && label->textFormat() == Qt::AutoText)
                label->setTextFormat(Qt::PlainText);
        }
        return false;
    }
};

} // namespace

namespace OutsideText {

QString isolated(const QString &text, qsizetype limit)
{
    return Text::isolated(text, limit);
}

QString fittedIn(const QString &name, const QFont &font, int width)
{
    const QFontMetrics metrics(font);
    const QString line = Text::boundedLine(name);
    // The quotes stand against the name on its line; a point to spare for the rounding of the
    // layout, which measures glyph by glyph.
    const int room = std::max(0, width - metrics.horizontalAdvance(QStringLiteral("\u201C\u201D")) - 2);
    if (metrics.horizontalAdvance(line) <= room)
        return Text::isolated(line);
    return Text::isolated(metrics.elidedText(line, Qt::ElideMiddle, room));
}

void setToolTip(QWidget *widget, const QString &text)
{
    widget->setToolTip(forToolTip(text));
    widget->setAccessibleDescription(text);
}

void setToolTip(QAction *action, const QString &text)
{
    action->setToolTip(forToolTip(text));
    MenuItemAccessible::describe(action, text);
}

QString forMnemonic(const QString &text)
{
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString forToolTip(const QString &text)
{
    // Only text that a tooltip would take for markup is escaped, so every other tooltip (and what a
    // screen reader reads of it) stays exactly the text.
    if (!Qt::mightBeRichText(text))
        return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QString forWindowTitle(const QString &text)
{
    return Text::windowTitle(text);
}

void keepLabelsPlain()
{
    static QPointer<PlainLabels> filter;
    if (filter || !qApp)
        return;
    filter = new PlainLabels(qApp);
    qApp->installEventFilter(filter);
}

} // namespace OutsideText
