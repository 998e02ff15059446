#include "UI/Scenes.h"

#include "UI/Activation.h"
#include "UI/Common/OutsideText.h"
#include "UI/Plan/PlanWindow.h"
#include "UI/Taskbar.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFuture>
#include <QMessageBox>
#include <QPromise>
#include <QPushButton>
#include <QWindow>

#include <QCoro/QCoroFuture>

#include <memory>

Scenes::Scenes(QObject *parent) : QObject(parent)
{
}

Scenes::~Scenes()
{
    stopFloating();
    destroyAll();
}

void Scenes::add(const QString &id, Factory factory)
{
    m_factories.insert(id, std::move(factory));
}

QList<QWidget *> Scenes::windows() const
{
    QList<QWidget *> alive;
    for (const QPointer<QWidget> &window : m_windows) {
        if (window)
            alive.append(window);
    }
    return alive;
}

QWidget *Scenes::find(const QString &id) const
{
    for (QWidget *window : windows()) {
        if (window->objectName().startsWith(id))
            return window;
    }
    return nullptr;
}

bool Scenes::hasShownWindow() const
{
    const QList<QWidget *> all = windows();
    return std::any_of(all.begin(), all.end(), [](QWidget *window) { return window->isVisible(); });
}

void Scenes::addWindowAction(QAction *action)
{
    m_actions.append(action);
    for (QWidget *window : windows())
        window->addAction(action);
}

void Scenes::destroyAll()
{
    for (QWidget *window : windows())
        delete window;
    m_windows.clear();
}

namespace {

// Whether a person's own action (a menu command, a button) that brings the window forward may give
// it the keyboard focus. A window that asks to be shown without it (the plan preview) gets it only
// when the person is already working in Kelvory.
bool mayTakeFocus(const QWidget *window)
{
    return !window->testAttribute(Qt::WA_ShowWithoutActivating) || QApplication::activeWindow() != nullptr;
}

// Whether a window that comes forward by itself may take the keyboard: never one that asks to be
// shown without it, since the person may be typing in another window, Kelvory's own or not.
bool mayTakeFocusUnasked(const QWidget *window)
{
    return !window->testAttribute(Qt::WA_ShowWithoutActivating);
}

// Raises a window above other applications' windows, or returns it to the normal level, while it
// stays mapped: changing the flag through the widget would unmap the window and map it anew, so the
// click that turned the person to it would be lost along with the focus.
void setStaysOnTop(QWidget *window, bool onTop)
{
    Qt::WindowFlags flags = window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    window->overrideWindowFlags(flags);
    if (QWindow *handle = window->windowHandle())
        handle->setFlags(flags);
}

// A plan preview the person opened themselves (a command, the tray, a notification) moves on Return
// at once; one that appeared by itself waits for a click or Tab first.
void openedByPerson(QWidget *window)
{
    if (auto *plan = qobject_cast<PlanWindow *>(window))
        plan->armReturn();
}

void bringToFront(QWidget *window, bool activate)
{
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    if (activate)
        window->activateWindow();
}

} // namespace

QWidget *Scenes::open(const QString &id)
{
    QWidget *window = make(id);
    if (window) {
        openedByPerson(window);
        bringToFront(window, mayTakeFocus(window));
    }
    return window;
}

QWidget *Scenes::present(const QString &id)
{
    QWidget *window = make(id);
    if (window)
        bringToFront(window, mayTakeFocusUnasked(window));
    return window;
}

QWidget *Scenes::make(const QString &id)
{
    if (QWidget *existing = find(id))
        return existing;
    const auto factory = m_factories.constFind(id);
    if (factory == m_factories.constEnd())
        return nullptr;
    QWidget *window = (*factory)();
    window->setObjectName(id);
    // A closed window goes away, as a closed window of a scene does; opening it again makes a new one.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->addActions(m_actions);
    window->installEventFilter(this);
    connect(window, &QObject::destroyed, this, [this, window] {
        m_closing.remove(window);
        Q_EMIT shownWindowsChanged();
    });
    m_windows.removeAll(nullptr);
    m_windows.append(window);
    return window;
}

bool Scenes::eventFilter(QObject *watched, QEvent *event)
{
    auto *window = qobject_cast<QWidget *>(watched);
    if (window && window->isWindow()) {
        switch (event->type()) {
        case QEvent::Show:
            m_closing.remove(window);
            // Shown: its native window exists but is not mapped yet, so the state goes with the mapping.
            if (!m_showsInTaskbar && Taskbar::trayHostAvailable())
                Taskbar::setSkipped(window, true, false);
            Q_EMIT shownWindowsChanged();
            break;
        case QEvent::Close:
            if (window == m_floating)
                endFloating(true);
            m_closing.insert(window);
            break;
        case QEvent::Hide:
            // Hidden after its close was accepted: it is being deleted and is no scene's window any
            // more, so opening the scene now makes a new one.
            if (m_closing.remove(window))
                m_windows.removeAll(window);
            Q_EMIT shownWindowsChanged();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// The model's window layer.

bool Scenes::raiseShown(const QString &id)
{
    for (QWidget *window : windows()) {
        if (window->objectName().startsWith(id) && (window->isVisible() || window->isMinimized())) {
            openedByPerson(window);
            bringToFront(window, mayTakeFocus(window));
            return true;
        }
    }
    return false;
}

bool Scenes::bringForward(const QString &id, bool floating)
{
    QWidget *window = find(id);
    if (!window)
        return false;
    if (!floating) {
        bringToFront(window, mayTakeFocusUnasked(window));
        return true;
    }
    stopFloating();
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    setStaysOnTop(window, true);
    window->show();
    window->raise();
    QApplication::alert(window);
    if (mayTakeFocusUnasked(window))
        activateApplication(id);
    m_floating = window;
    // The float ends as soon as the user turns to the application, or the window closes.
    m_floatEndsOnActivation = connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            endFloating(false);
    });
    return true;
}

void Scenes::endFloating(bool closing)
{
    QWidget *window = m_floating.data();
    stopFloating();
    // A closing window goes away with its flags; one that stays returns to the normal level.
    if (!window || closing)
        return;
    setStaysOnTop(window, false);
}

void Scenes::stopFloating()
{
    disconnect(m_floatEndsOnActivation);
    m_floating = nullptr;
}

void Scenes::closeAll()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        if (window->isVisible() && (type == Qt::Window || type == Qt::Dialog))
            window->close();
    }
}

bool Scenes::isApplicationActive() const
{
    // On X11 Qt may go on reporting the application active after another program took the focus;
    // one of its windows holding the focus is what says so.
    return QGuiApplication::applicationState() == Qt::ApplicationActive && QGuiApplication::focusWindow();
}

void Scenes::activateApplication(const QString &id)
{
    // X11 has no application to activate: the window asked for is given the focus. Only that one:
    // the window manager answers later, so whichever window Qt reports as active right now says
    // nothing about where the keyboard will end up.
    const ActivationToken token = std::exchange(m_activationToken, {});
    for (QWidget *window : windows()) {
        if (window->objectName().startsWith(id) && window->isVisible()) {
            window->raise();
            Activation::activate(window, token);
            return;
        }
    }
    Activation::endLaunchFeedback(token);
}

void Scenes::activateOnToken(const QString &id, const ActivationToken &token)
{
    setActivationToken(token);
    activateApplication(id);
}

void Scenes::setActivationToken(const ActivationToken &token)
{
    Activation::endLaunchFeedback(std::exchange(m_activationToken, token));
}

void Scenes::setShowsInTaskbar(bool shows)
{
    if (shows == m_showsInTaskbar)
        return;
    m_showsInTaskbar = shows;
    trayHostChanged();
}

void Scenes::trayHostChanged()
{
    // Out of the taskbar only while a tray icon is there to lead back.
    const bool skipped = !m_showsInTaskbar && Taskbar::trayHostAvailable();
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowType() == Qt::Window)
            Taskbar::setSkipped(window, skipped, true);
    }
}

QWidget *Scenes::sheetParent() const
{
    // The window system may still name a sheet that has just closed (and is about to be deleted,
    // taking a box parented to it along): only a shown window carries the box.
    if (QWidget *active = QApplication::activeWindow(); active && active->isVisible())
        return active;
    for (QWidget *window : windows()) {
        if (window->objectName().startsWith(QLatin1String("main")) && window->isVisible())
            return window;
    }
    return nullptr;
}

namespace {

QMessageBox *makeBox(QWidget *parent, const QString &title, const QString &informativeText)
{
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(OutsideText::forWindowTitle(title));
    box->setText(title);
    box->setInformativeText(informativeText);
    // A sheet on its window when there is one; otherwise nothing else of the application answers
    // until the user has read it.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return box;
}

// Shows the box without waiting for it: open() on its window, or on its own.
void showBox(QMessageBox *box)
{
    if (box->parentWidget())
        box->open();
    else
        box->show();
    box->raise();
    box->activateWindow();
}

} // namespace

void Scenes::alert(const QString &title, const QString &message)
{
    QMessageBox *box = makeBox(sheetParent(), title, message);
    box->setStandardButtons(QMessageBox::Ok);
    showBox(box);
}

void Scenes::alertWithQuit(const QString &title, const QString &message, std::function<void()> quit)
{
    QMessageBox *box = makeBox(sheetParent(), title, message);
    QPushButton *ok = box->addButton(QMessageBox::Ok);
    QPushButton *quitButton = box->addButton(QStringLiteral("Quit Completely"), QMessageBox::DestructiveRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    connect(box, &QMessageBox::finished, box, [box, quitButton, quit = std::move(quit)] {
        if (box->clickedButton() == quitButton && quit)
            quit();
    });
    showBox(box);
}

QCoro::Task<bool> Scenes::confirm(Organiser::Confirmation question)
{
    QMessageBox *box = makeBox(sheetParent(), question.message, question.informativeText);
    QPushButton *confirmButton = box->addButton(question.confirmButton, QMessageBox::AcceptRole);
    QPushButton *cancelButton = box->addButton(question.cancelButton, QMessageBox::RejectRole);
    box->setDefaultButton(confirmButton);
    box->setEscapeButton(cancelButton);

    // Answered through a future, never a nested event loop: the coroutine resumes once the user
    // has chosen, and a box that goes away unanswered (its window closed, the application ending)
    // counts as declined.
    auto answer = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = answer->future();
    answer->start();
    const auto settle = [answer](bool confirmed) {
        if (answer->future().isFinished())
            return;
        answer->addResult(confirmed);
        answer->finish();
    };
    connect(box, &QMessageBox::finished, box, [box, confirmButton, settle] { settle(box->clickedButton() == confirmButton); });
    connect(box, &QObject::destroyed, this, [settle] { settle(false); });
    showBox(box);
    co_return co_await future;
}

QCoro::Task<std::optional<QString>> Scenes::chooseFolder(QString prompt, std::optional<QString> startingAt)
{
    QWidget *parent = sheetParent();
    auto *dialog = new QFileDialog(parent, QStringLiteral("Choose a folder for Kelvory to watch."));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, prompt);
    if (startingAt)
        dialog->setDirectory(*startingAt);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);

    // Answered through a future like confirm(): a chooser that goes away unanswered chose nothing.
    auto answer = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> future = answer->future();
    answer->start();
    const auto settle = [answer](std::optional<QString> chosen) {
        if (answer->future().isFinished())
            return;
        answer->addResult(std::move(chosen));
        answer->finish();
    };
    connect(dialog, &QFileDialog::finished, dialog, [dialog, settle](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            settle(chosen.first());
        else
            settle(std::nullopt);
    });
    connect(dialog, &QObject::destroyed, this, [settle] { settle(std::nullopt); });
    dialog->open();
    co_return co_await future;
}

void Scenes::quit()
{
    // Not quit(): that asks every window to close first and gives up when one refuses, as the
    // new-folder sheet does until it is answered, so Quit Completely (and the end a logout's
    // SIGTERM asks for) did nothing while that question was up. The windows go with the delegate.
    QCoreApplication::exit(0);
}
