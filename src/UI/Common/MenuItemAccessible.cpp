/*
 * Lets a screen reader hear a longer description for chosen menu actions than their labels give.
 * `describe` stores the text as a dynamic property on the action, and `factory`, registered by
 * `install`, looks for that property when Qt asks for the action's accessible interface. Where it
 * is found, an `Item` is returned. It keeps no copy of label, state or geometry, but reads them at
 * each call from the action and from the menu or menu bar `owner` finds.
 */
#include "UI/Common/MenuItemAccessible.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStyle>
#include <QWindow>

namespace {

// Its presence is also the switch: `factory` takes an action once the property is set, even to an
// empty text.
constexpr const char *descriptionProperty = "kelvoryAccessibleDescription";

// The label as it is read: the mnemonic's "&" gone, an "&&" one "&".
QString withoutMnemonic(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        // Skipping one "&" and appending what follows handles both cases: "&Save && Exit" becomes
        // "Save & Exit". An "&" at the very end has nothing to mark and is kept.
        if (text.at(at) == QLatin1Char('&') && at + 1 < text.size())
            ++at;
        shown.append(text.at(at));
    }
    return shown;
}

// Screen readers may hold on to an item after its action is gone, so each method that uses the
// action or its menu checks for null first and then gives an empty answer.
class Item final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    explicit Item(QAction *action) : m_action(action) {}

    // Turns false when the action is deleted, and also when it has been taken out of every menu
    // and menu bar.
    bool isValid() const override { return m_action && owner(); }
    QObject *object() const override { return m_action; }
    QWindow *window() const override
    {
        QWidget *menu = owner();
        return menu && menu->window() ? menu->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(owner()); }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 && m_action && m_action->menu() ? QAccessible::queryAccessibleInterface(m_action->menu()) : nullptr;
    }
    int childCount() const override { return m_action && m_action->menu() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && m_action && child->object() == m_action->menu() ? 0 : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        QAccessibleInterface *submenu = child(0);
        return submenu && submenu->rect().contains(x, y) ? submenu : nullptr;
    }

    QString text(QAccessible::Text kind) const override
    {
        if (!m_action)
            return {};
        switch (kind) {
        case QAccessible::Name:
            return withoutMnemonic(m_action->text());
        case QAccessible::Description:
            return m_action->property(descriptionProperty).toString();
        case QAccessible::Accelerator:
            return m_action->shortcut().toString(QKeySequence::NativeText);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        QWidget *menu = owner();
        if (!menu || !m_action)
            return {};
        QRect area;
        if (auto *popup = qobject_cast<QMenu *>(menu))
            area = popup->actionGeometry(m_action);
        else if (auto *bar = qobject_cast<QMenuBar *>(menu))
            area = bar->actionGeometry(m_action);
        // `actionGeometry` answers in the menu's own coordinates, while accessibility rectangles
        // are in screen coordinates. An action without a place in the menu gives an empty
        // rectangle.
        return area.isValid() ? QRect(menu->mapToGlobal(area.topLeft()), area.size()) : QRect();
    }
    QAccessible::Role role() const override
    {
        return m_action && m_action->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        QWidget *menu = owner();
        if (!m_action || !menu)
            return state;
        state.invisible = !menu->isVisible() || !m_action->isVisible();
        state.focusable = true;
        // Keyboard focus within a menu is its active action, not a widget, so that is what counts
        // as focused here.
        if (auto *popup = qobject_cast<QMenu *>(menu))
            state.focused = popup->activeAction() == m_action;
        else if (auto *bar = qobject_cast<QMenuBar *>(menu))
            state.focused = bar->activeAction() == m_action;
        state.hotTracked = menu->style()->styleHint(QStyle::SH_Menu_MouseTracking) != 0;
        state.disabled = m_action->isSeparator() || !m_action->isEnabled();
        state.checkable = m_action->isCheckable();
        state.checked = m_action->isChecked();
        state.hasPopup = m_action->menu() != nullptr;
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: the action interface is the second base, at another address than the
        // first, and a bare `this` turned into `void *` would point at the wrong one.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        if (!m_action || m_action->isSeparator())
            return {};
        return {m_action->menu() ? showMenuAction() : pressAction()};
    }
    void doAction(const QString &name) override
    {
        // Also keeps a disabled item's submenu from being opened, which the branches below don't
        // check.
        if (!m_action || !m_action->isEnabled())
            return;
        if (name == pressAction()) {
            m_action->trigger();
        } else if (name == showMenuAction()) {
            // Opens the submenu, or closes it when it is open.
            if (QMenu *submenu = m_action->menu(); submenu && submenu->isVisible())
                submenu->hide();
            else if (auto *popup = qobject_cast<QMenu *>(owner()))
                popup->setActiveAction(m_action);
            else if (auto *bar = qobject_cast<QMenuBar *>(owner()))
                bar->setActiveAction(m_action);
        }
    }
    QStringList keyBindingsForAction(const QString &name) const override
    {
        if (!m_action || name != pressAction())
            return {};
        // Comes from the "&" in the label, so "&Save" gives Alt+S; a label without a mark gives an
        // empty sequence and so no binding.
        const QKeySequence mnemonic = QKeySequence::mnemonic(m_action->text());
        return mnemonic.isEmpty() ? QStringList() : QStringList{mnemonic.toString(QKeySequence::NativeText)};
    }

private:
    // The menu or menu bar that shows the action: the one showing now, else the first it is in.
    QWidget *owner() const
    {
        if (!m_action)
            return nullptr;
        QWidget *first = nullptr;
        for (QObject *holder : m_action->associatedObjects()) {
            auto *widget = qobject_cast<QWidget *>(holder);
            // An action can also sit in a tool bar or other widget; those are passed over, as
            // `rect` and `state` can only ask a menu or menu bar about it.
            if (!widget || !(qobject_cast<QMenu *>(widget) || qobject_cast<QMenuBar *>(widget)))
                continue;
            if (widget->isVisible())
                return widget;
            if (!first)
                first = widget;
        }
        return first;
    }

    // Clears itself when the action is destroyed; the item doesn't own the action.
    QPointer<QAction> m_action;
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    // Null leaves the object to Qt's other factories, so actions never described keep Qt's own
    // item.
    if (className != QLatin1String("QAction") || !object || !object->property(descriptionProperty).isValid())
        return nullptr;
    // Qt's accessibility cache takes ownership of the item. The unchecked cast relies on the class
    // name matched above.
    return new Item(static_cast<QAction *>(object));
}

} // namespace

namespace MenuItemAccessible {

// Compares with the label as it is at this call: "&Photos" with "Photos" stores an empty
// description, and changing the label later doesn't redo the comparison.
void describe(QAction *action, const QString &text)
{
    // Said only when it says more than the label, so that a short name is not heard twice. The
    // property stays set either way: the item that reads it is chosen once, when first asked for.
    action->setProperty(descriptionProperty, text == withoutMnemonic(action->text()) ? QString(QLatin1String("")) : text);
}

// Actions described before this call are served too, as long as nothing has asked for their
// interface yet, because the property is looked up at that moment.
void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(factory);
}

} // namespace MenuItemAccessible
