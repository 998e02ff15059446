/*
 * Changes a window's skip-taskbar and skip-pager states over Qt's own X11 connection and caches
 * whether the desktop has a tray. A mapped window's change goes to the root window as a message;
 * an unmapped window's property is rewritten directly. The tray answer is kept in two optionals,
 * where a test value overrides the cached one.
 */
#include "UI/Taskbar.h"

#include "UI/X11.h"

#include <QGuiApplication>
#include <QList>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cstdlib>
#include <memory>

namespace {

using X11::atom;

// A missing property, a failed request or a value of another type or format gives an empty list.
QList<xcb_atom_t> windowState(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property)
{
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    QList<xcb_atom_t> atoms;
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto *data = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
        // The length is in bytes: 12 bytes of 4-byte atoms give a count of 3.
        const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
        for (int i = 0; i < count; ++i)
            atoms.append(data[i]);
    }
    return atoms;
}

// Empty means not asked yet; a stored false is an answer and is not asked again.
std::optional<bool> knownTrayHost;
std::optional<bool> testingTrayHost;

} // namespace

namespace Taskbar {

bool trayHostAvailable()
{
    if (testingTrayHost)
        return *testingTrayHost;
    if (!knownTrayHost)
        knownTrayHost = QSystemTrayIcon::isSystemTrayAvailable();
    return *knownTrayHost;
}

bool recheckTrayHost()
{
    // Copied before the reset so the old answer can be compared; with none, the result counts as
    // changed.
    const std::optional<bool> before = knownTrayHost;
    knownTrayHost.reset();
    const bool now = trayHostAvailable();
    return !before || *before != now;
}

void setTrayHostForTesting(std::optional<bool> available)
{
    testingTrayHost = available;
}

void setSkipped(QWidget *window, bool skipped, bool mapped)
{
    xcb_connection_t *connection = X11::connection();
    if (!connection || !window)
        return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t skipPager = atom(connection, "_NET_WM_STATE_SKIP_PAGER");
    if (mapped) {
        // A mapped window's state belongs to the window manager: ask it (EWMH _NET_WM_STATE message).
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = state;
        event.data.data32[0] = skipped ? 1 : 0; // add or remove
        event.data.data32[1] = skipTaskbar;
        event.data.data32[2] = skipPager;
        event.data.data32[3] = 1; // asked by an application
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
    } else {
        // The write below replaces the whole property, so the other states are read first and
        // kept. Removing both atoms before adding them prevents duplicates on repeated calls.
        QList<xcb_atom_t> atoms = windowState(connection, id, state);
        atoms.removeAll(skipTaskbar);
        atoms.removeAll(skipPager);
        if (skipped)
            atoms << skipTaskbar << skipPager;
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                            atoms.constData());
    }
    // xcb buffers requests, so without this the change could wait until something else flushes the
    // connection.
    xcb_flush(connection);
}

} // namespace Taskbar
