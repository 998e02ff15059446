#pragma once

#include <QString>
#include <QWidget>

// Tells screen readers of a change that happens where the keyboard is not: a sentence of the status
// header that appears while the person works elsewhere is exposed in the tree, but only read out when
// they go looking for it. The announcer is a notification on the accessibility bus, which screen
// readers speak as it shows; it draws nothing and takes no room, clicks or keyboard.
class Announcer : public QWidget
{
    Q_OBJECT
public:
    explicit Announcer(QWidget *parent);

    // Says `text` now, while the window is shown; an empty text takes the last one away.
    void say(const QString &text);
    // The text said last (while it stands).
    QString said() const { return accessibleName(); }
};
