/*
 * Gives windows their closing keys, their role for screen readers, readable placeholders and
 * keyboard context menus. A window goes through prepare, which repeats the application-wide setup
 * harmlessly and then sets the property that windowAccessible looks for when an interface is
 * requested. The rest runs in event filters: two sit on the application object, which owns them,
 * and clearOnEscape adds one to a single field. Escape can belong both to that field and to the
 * window's closing shortcut; the field wins while it holds text.
 */
#include "UI/Common/WindowBasics.h"

#include "UI/Common/AccessKeys.h"
#include "UI/Common/MenuItemAccessible.h"
#include "UI/Common/OutsideText.h"
#include "UI/Common/Symbols.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QApplication>
#include <QPointer>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QWidget>

namespace {

// A plain QWidget made a window is announced as a "filler" by the accessibility bridge; a window
// must be a frame that screen readers name and move between.
QAccessibleInterface *windowAccessible(const QString &className, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget || !widget->isWindow() || !widget->property("kelvoryWindow").toBool())
        return nullptr;
    // Qt asks again with each base class name; answering just for the object's own class leaves
    // the other names to other factories.
    if (className != QLatin1String(widget->metaObject()->className()))
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

// With "abc" in the field, the first Escape empties it and a second one reaches the window's
// shortcut.
class EscapeClears final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
            auto *field = static_cast<QLineEdit *>(watched);
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && !field->text().isEmpty()) {
                // Accepting the ShortcutOverride keeps Escape from the window's shortcut, so it
                // arrives as the KeyPress that clears the field.
                event->accept();
                if (event->type() == QEvent::KeyPress)
                    field->clear();
                return event->type() == QEvent::KeyPress;
            }
        }
        return false;
    }
};

// The placeholder as it is drawn on the field: a translucent one over the field's colour.
QColor placeholderOnField(const QPalette &palette, QPalette::ColorGroup group)
{
    // Black at half opacity on white gives mid grey, about 3.98:1, which falls short of the 4.5
    // that mendPlaceholders requires.
    const QColor field = palette.color(group, QPalette::Base);
    const QColor placeholder = palette.color(group, QPalette::PlaceholderText);
    const double share = placeholder.alphaF();
    return QColor::fromRgbF(float(field.redF() * (1 - share) + placeholder.redF() * share),
                            float(field.greenF() * (1 - share) + placeholder.greenF() * share),
                            float(field.blueF() * (1 - share) + placeholder.blueF() * share));
}

void mendPlaceholders()
{
    QPalette palette = QApplication::palette();
    bool mended = false;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        const QColor field = palette.color(group, QPalette::Base);
        if (Tint::contrast(placeholderOnField(palette, group), field) >= Tint::readableContrast)
            continue;
        // Tint::secondary works from the Active colours, for the Inactive group too.
        palette.setColor(group, QPalette::PlaceholderText, Tint::secondary(palette));
        mended = true;
    }
    // Only a placeholder that did not read is set, so the palette change this makes finds nothing
    // more to mend.
    if (mended)
        QApplication::setPalette(palette);
}

class PaletteWatch final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A filter on the application also sees other objects' events, hence the test for qApp.
        if (event->type() == QEvent::ApplicationPaletteChange && watched == qApp)
            mendPlaceholders();
        return false;
    }
};

// Shift+F10 that no shortcut took becomes the keyboard's context-menu request, sent where Qt sends
// the Menu key's: the focused control, at its text cursor (or its middle).
class ShiftF10Menus final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // The modifiers must be Shift alone, and a held key asks for one menu, not a stream of
        // them.
        if (key->key() != Qt::Key_F10 || key->modifiers() != Qt::ShiftModifier || key->isAutoRepeat())
            return false;
        QWidget *target = QApplication::focusWidget();
        // The same press can pass through several objects; acting at the focused one sends a
        // single request.
        if (!target || watched != target)
            return false;
        const Qt::ContextMenuPolicy policy = target->contextMenuPolicy();
        if (policy == Qt::NoContextMenu || policy == Qt::PreventContextMenu)
            return false;
        QRect cursor = target->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        // In a 200 by 30 field, a text cursor scrolled out to x = 260 is outside the rectangle, so
        // the menu opens at (99, 14).
        const QPoint at = cursor.isValid() && target->rect().contains(cursor.center()) ? cursor.center() : target->rect().center();
        QContextMenuEvent request(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at), Qt::NoModifier);
        QApplication::sendEvent(target, &request);
        return true;
    }
};

} // namespace

namespace WindowBasics {

void applicationWide()
{
    OutsideText::keepLabelsPlain();
    keepPlaceholdersReadable();
    openContextMenusOnShiftF10();
    AccessKeys::install();
    MenuItemAccessible::install();
}

void openContextMenusOnShiftF10()
{
    // The pointer clears itself when the application is destroyed, so a later one gets its own
    // filter.
    static QPointer<ShiftF10Menus> filter;
    if (filter || !qApp)
        return;
    filter = new ShiftF10Menus(qApp);
    qApp->installEventFilter(filter);
}

void keepPlaceholdersReadable()
{
    static QPointer<PaletteWatch> watch;
    if (!qApp)
        return;
    // Mending comes before the watch because the palette in use may already need it and no change
    // event would announce that.
    mendPlaceholders();
    if (watch)
        return;
    watch = new PaletteWatch(qApp);
    qApp->installEventFilter(watch);
}

// Call it once per window: a second Ctrl+W shortcut would make the key ambiguous, and neither
// would close the window.
void prepare(QWidget *window, Escape escape)
{
    applicationWide();
    static bool factoryInstalled = false;
    if (!factoryInstalled) {
        QAccessible::installFactory(windowAccessible);
        factoryInstalled = true;
    }
    window->setProperty("kelvoryWindow", true);

    auto *close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), window, window, &QWidget::close);
    close->setContext(Qt::WindowShortcut);
    if (escape == Escape::Closes) {
        auto *leave = new QShortcut(QKeySequence(Qt::Key_Escape), window, window, &QWidget::close);
        leave->setContext(Qt::WindowShortcut);
    }
}

void clearOnEscape(QLineEdit *field)
{
    // The field owns its filter, which casts whatever it watches to QLineEdit, so it must not be
    // installed on anything else.
    field->installEventFilter(new EscapeClears(field));
}

} // namespace WindowBasics
