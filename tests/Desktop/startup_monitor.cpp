// Listens on the X display the way a launcher showing launch feedback does: prints "ready" once it
// listens, then one line "startup <message>" for each startup-notification message any client
// sends to the root window ("remove: ID=…" ends a launch's busy cursor).

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

int main()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fputs("no X display\n", stderr);
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    xcb_flush(connection);
    std::puts("ready");
    std::fflush(stdout);

    // A message arrives in pieces of 20 bytes, each carrying the sender's window; it ends at a 0 byte.
    std::map<xcb_window_t, std::string> partial;
    while (xcb_generic_event_t *event = xcb_wait_for_event(connection)) {
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
            if (message->format == 8 && (message->type == begin || message->type == more)) {
                std::string &text = partial[message->window];
                if (message->type == begin)
                    text.clear();
                const char *bytes = reinterpret_cast<const char *>(message->data.data8);
                const size_t length = strnlen(bytes, 20);
                text.append(bytes, length);
                if (length < 20) {
                    std::printf("startup %s\n", text.c_str());
                    std::fflush(stdout);
                    partial.erase(message->window);
                }
            }
        }
        std::free(event);
    }
    return 0;
}
