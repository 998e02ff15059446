#include "UI/Common/OutsideText.h"

#include "Runtime/TextExits.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTextDocument>
#include <QWidget>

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

void setToolTip(QWidget *widget, const QString &text)
{
    widget->setToolTip(forToolTip(text));
    widget->setAccessibleDescription(text);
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
