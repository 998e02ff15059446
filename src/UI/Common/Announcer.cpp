#include "UI/Common/Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

QAccessibleInterface *notificationAccessible(const QString &className, QObject *object)
{
    if (className != QLatin1String(Announcer::staticMetaObject.className()))
        return nullptr;
    auto *announcer = qobject_cast<Announcer *>(object);
    return announcer ? new QAccessibleWidget(announcer, QAccessible::Notification) : nullptr;
}

} // namespace

Announcer::Announcer(QWidget *parent) : QWidget(parent)
{
    static bool factoryInstalled = false;
    if (!factoryInstalled) {
        QAccessible::installFactory(notificationAccessible);
        factoryInstalled = true;
    }
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
    hide();
}

void Announcer::say(const QString &text)
{
    // Shown afresh for every text: screen readers speak a notification when it comes to show. A
    // window that opens later is read out as a whole, so nothing waits to be said when it does.
    hide();
    setAccessibleName(text);
    if (!text.isEmpty() && parentWidget() && parentWidget()->isVisible())
        show();
}
