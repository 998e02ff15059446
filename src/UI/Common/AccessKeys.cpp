#include "UI/Common/AccessKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTimer>

namespace {

// Where a label's marking "&" stands; -1 when it has none.
qsizetype markAt(const QString &text)
{
    for (qsizetype at = 0; at + 1 < text.size(); ++at) {
        if (text.at(at) != QLatin1Char('&'))
            continue;
        if (text.at(at + 1) == QLatin1Char('&')) {
            ++at; // an "&" shown as itself
            continue;
        }
        return at;
    }
    return -1;
}

// The letter a label's "&" marks, lower case; empty when it marks none.
QString markedLetter(const QString &text)
{
    const qsizetype at = markAt(text);
    return at < 0 ? QString() : QString(text.at(at + 1).toLower());
}

bool isLabelledControl(const QWidget *widget)
{
    if (widget->property(AccessKeys::rowControl).toBool())
        return false;
    return qobject_cast<const QPushButton *>(widget) || qobject_cast<const QCheckBox *>(widget) ||
           qobject_cast<const QRadioButton *>(widget);
}

// The controls of `window` itself, not of a window or sheet of their own inside it.
template<typename T>
QList<T *> ownControls(QWidget *window)
{
    QList<T *> found;
    for (T *control : window->findChildren<T *>()) {
        if (control->window() == window && control->isVisibleTo(window))
            found.append(control);
    }
    return found;
}

// The property that says a label's letter was given here, so it may be moved when it collides.
constexpr const char *givenKey = "kelvoryGivenAccessKey";

class Watch final : public QObject
{
public:
    using QObject::QObject;

    void schedule(QWidget *window)
    {
        if (!window || m_pending.contains(window))
            return;
        m_pending.insert(window);
        QPointer<QWidget> target(window);
        QTimer::singleShot(0, this, [this, target] {
            m_pending.remove(target.data());
            m_pending.remove(nullptr);
            if (target)
                AccessKeys::assign(target);
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::LayoutRequest:
            // A window showing, a control or page showing inside one, or a label set afresh (its
            // new size asks the layout around it to be done again).
            if (auto *widget = qobject_cast<QWidget *>(watched))
                schedule(widget->window());
            break;
        case QEvent::ShortcutOverride: {
            // Alt pressed with a letter: the labels set since are given theirs before the key is
            // looked up among the shortcuts.
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->modifiers() == Qt::AltModifier) {
                if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget == QApplication::focusWidget())
                    AccessKeys::assign(widget->window());
            }
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    QSet<QWidget *> m_pending;
};

} // namespace

namespace AccessKeys {

QString withAccessKey(const QString &text, const QStringList &taken)
{
    if (!markedLetter(text).isEmpty())
        return text;
    // Letters that are not part of a "&&", with whether each starts a word.
    QList<qsizetype> starts;
    QList<qsizetype> others;
    bool wordStart = true;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (c == QLatin1Char('&')) {
            ++at; // "&&": the next "&" is shown, never marked
            wordStart = false;
            continue;
        }
        if (c.isLetter() && c.unicode() < 0x80) {
            (wordStart ? starts : others).append(at);
            wordStart = false;
        } else {
            wordStart = !c.isLetterOrNumber() && c != QLatin1Char('\'') && c != QChar(0x2019);
        }
    }
    for (const QList<qsizetype> *candidates : {&starts, &others}) {
        for (qsizetype at : *candidates) {
            if (!taken.contains(text.at(at).toLower()))
                return QString(text).insert(at, QLatin1Char('&'));
        }
    }
    return text;
}

void assign(QWidget *window)
{
    if (!window)
        return;
    QStringList taken;
    if (auto *bar = window->findChild<QMenuBar *>(); bar && bar->window() == window) {
        for (QAction *menu : bar->actions())
            taken.append(markedLetter(menu->text()));
    }
    for (QLabel *label : ownControls<QLabel>(window)) {
        if (label->buddy())
            taken.append(markedLetter(label->text()));
    }
    // Letters written in the labels come first; then those given here, unless another control
    // already holds the letter; then the rest in the order they are laid out.
    const QList<QAbstractButton *> controls = [window] {
        QList<QAbstractButton *> labelled;
        for (QAbstractButton *button : ownControls<QAbstractButton>(window)) {
            if (isLabelledControl(button) && !button->text().isEmpty())
                labelled.append(button);
        }
        return labelled;
    }();
    QList<QAbstractButton *> waiting;
    for (QAbstractButton *button : controls) {
        const QString letter = markedLetter(button->text());
        const bool given = button->property(givenKey).toString() == button->text();
        if (!letter.isEmpty() && !given)
            taken.append(letter);
    }
    for (QAbstractButton *button : controls) {
        const QString letter = markedLetter(button->text());
        const bool given = button->property(givenKey).toString() == button->text();
        if (letter.isEmpty() || !given)
            continue;
        if (taken.contains(letter)) {
            // Another control took the letter while this one was hidden: this one gets a new one.
            button->setText(QString(button->text()).remove(markAt(button->text()), 1));
            waiting.append(button);
            continue;
        }
        taken.append(letter);
    }
    for (QAbstractButton *button : controls) {
        if (markedLetter(button->text()).isEmpty() && !waiting.contains(button))
            waiting.append(button);
    }
    for (QAbstractButton *button : std::as_const(waiting)) {
        const QString text = withAccessKey(button->text(), taken);
        if (text == button->text())
            continue;
        button->setText(text);
        button->setProperty(givenKey, text);
        taken.append(markedLetter(text));
    }
}

void install()
{
    static QPointer<Watch> watch;
    if (watch || !qApp)
        return;
    watch = new Watch(qApp);
    qApp->installEventFilter(watch);
}

} // namespace AccessKeys
