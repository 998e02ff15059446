#include "UI/Activation.h"

#include "UI/X11.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using X11::atom;

xcb_window_t rootWindow(xcb_connection_t *connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// Startup-notification messages go to the root window in pieces of 20 bytes, the first typed
// _NET_STARTUP_INFO_BEGIN, every piece naming a window of the sender, the whole ending with a 0 byte.
void sendStartupMessage(xcb_connection_t *connection, const QByteArray &message)
{
    const xcb_window_t root = rootWindow(connection);
    const xcb_window_t sender = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, sender, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    const QByteArray bytes = message + '\0';
    for (qsizetype offset = 0; offset < bytes.size(); offset += 20) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = sender;
        event.type = offset == 0 ? begin : more;
        const QByteArray piece = bytes.mid(offset, 20);
        std::memcpy(event.data.data8, piece.constData(), size_t(piece.size()));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char *>(&event));
    }
    xcb_destroy_window(connection, sender);
    xcb_flush(connection);
}

// Asks the window manager to activate a mapped window as of the launch's time (EWMH
// _NET_ACTIVE_WINDOW, from an application), the way the launched program's own window would be.
void requestActivation(xcb_connection_t *connection, xcb_window_t window, quint32 time)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(connection, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 1; // an application asks
    event.data.data32[1] = time;
    QWindow *focus = QGuiApplication::focusWindow();
    event.data.data32[2] = focus ? xcb_window_t(focus->winId()) : XCB_NONE;
    xcb_send_event(connection, 0, rootWindow(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(connection);
}

} // namespace

namespace Activation {

quint32 launchTime(const QString &startupId)
{
    const qsizetype at = startupId.lastIndexOf(QLatin1String("_TIME"));
    if (at < 0)
        return 0;
    bool ok = false;
    const quint32 time = startupId.mid(at + 5).toUInt(&ok);
    return ok ? time : 0;
}

QByteArray removeMessage(const QString &startupId)
{
    QByteArray quoted = startupId.toUtf8();
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    return "remove: ID=\"" + quoted + '"';
}

void activate(QWidget *window, const ActivationToken &token)
{
    xcb_connection_t *connection = X11::connection();
    const quint32 time = launchTime(token.desktopStartupId);
    if (connection && !token.desktopStartupId.isEmpty()) {
        // A window manager that sees the window carry the launch's id grants it the launch's focus.
        const QByteArray id = token.desktopStartupId.toUtf8();
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()),
                            atom(connection, "_NET_STARTUP_ID"), atom(connection, "UTF8_STRING"), 8,
                            uint32_t(id.size()), id.constData());
        if (time != 0 && window->windowHandle() && window->windowHandle()->isExposed()) {
            // Qt would ask with the time of the last event it saw, older than the launch.
            requestActivation(connection, xcb_window_t(window->winId()), time);
            endLaunchFeedback(token);
            return;
        }
    }
    // Qt's Wayland plugin hands the compositor the token it finds here with its next request.
    const bool onWayland = !token.xdgActivationToken.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (onWayland)
        qputenv("XDG_ACTIVATION_TOKEN", token.xdgActivationToken.toUtf8());
    window->activateWindow();
    // Never left for the programs Kelvory starts.
    if (onWayland)
        qunsetenv("XDG_ACTIVATION_TOKEN");
    endLaunchFeedback(token);
}

void endLaunchFeedback(const ActivationToken &token)
{
    if (token.desktopStartupId.isEmpty())
        return;
    if (xcb_connection_t *connection = X11::connection())
        sendStartupMessage(connection, removeMessage(token.desktopStartupId));
}

} // namespace Activation
