/*
 * Asks an X11 clipboard manager to save the clipboard this process owns, and waits for its answer.
 * It checks that the atoms can be interned and that some client owns CLIPBOARD_MANAGER. It then
 * creates a hidden 1×1 window to receive the answer and installs a ManagerAnswer filter. Next it
 * sends ConvertSelection for SAVE_TARGETS and runs a local event loop. The filter quits that loop
 * when a SelectionNotify for the window arrives; a timer quits it when the timeout passes. The
 * filter and window are removed on either path, and the result is whether the answer arrived.
 */
#include "app/ClipboardHandOver.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace app {

namespace {

// Blocks for a round trip to the X server. With only_if_exists 0 the atom is created when missing,
// so XCB_ATOM_NONE here means the request itself got no reply.
xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t atom = reply->atom;
    // xcb replies are malloc'ed and owned by the caller.
    std::free(reply);
    return atom;
}

// Blocking round trip: XCB_NONE both when nobody owns the selection and when the request fails;
// the caller treats both as no manager.
xcb_window_t SelectionOwner(xcb_connection_t* connection, xcb_atom_t selection) {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (reply == nullptr) {
        return XCB_NONE;
    }
    const xcb_window_t owner = reply->owner;
    std::free(reply);
    return owner;
}

// Ends `loop` when the manager's answer (a SelectionNotify to `requestor`) arrives.
class ManagerAnswer : public QAbstractNativeEventFilter {
public:
    ManagerAnswer(xcb_window_t requestor, QEventLoop& loop) : m_requestor(requestor), m_loop(loop) {}

    // Consumes only SelectionNotify events addressed to the requestor window, so Qt never sees
    // them; everything else passes on.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit of response_type marks events delivered through SendEvent, which is how a
        // client such as the manager sends SelectionNotify; masking it lets those match.
        if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) {
            return false;
        }
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
        if (notify->requestor != m_requestor) {
            return false;
        }
        // Set before quitting, so answered() is already true when exec() returns.
        m_answered = true;
        m_loop.quit();
        return true;
    }

    bool answered() const { return m_answered; }

private:
    xcb_window_t m_requestor;
    QEventLoop& m_loop;
    bool m_answered = false;
};

} // namespace

bool HandOverClipboard(std::chrono::milliseconds timeout) {
    // Without a QGuiApplication there is no clipboard to hand over.
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr) {
        return false;
    }
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    // nativeInterface yields null on platforms other than X11, such as Wayland or offscreen.
    if (x11 == nullptr || x11->connection() == nullptr || !QGuiApplication::clipboard()->ownsClipboard()) {
        return false;
    }
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t manager = InternAtom(connection, "CLIPBOARD_MANAGER");
    const xcb_atom_t saveTargets = InternAtom(connection, "SAVE_TARGETS");
    // All three atoms and a live manager are needed before any window is made, so the early
    // returns leave nothing to clean up.
    const xcb_atom_t property = InternAtom(connection, "VR_CLIPBOARD_SAVED");
    if (manager == XCB_ATOM_NONE || saveTargets == XCB_ATOM_NONE || property == XCB_ATOM_NONE ||
        SelectionOwner(connection, manager) == XCB_NONE) {
        return false;
    }

    // A window of our own receives the answer; Qt's windows keep their events to themselves.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (screen == nullptr) {
        return false;
    }
    // Same connection as Qt's, so the window's events reach the application's native event
    // filters.
    const xcb_window_t requestor = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, requestor, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // No property on the request: the manager saves every target the clipboard offers.
    xcb_delete_property(connection, requestor, property);

    QEventLoop loop;
    ManagerAnswer answer(requestor, loop);
    // Installed before the request goes out, so an answer cannot arrive unseen.
    application->installNativeEventFilter(&answer);
    xcb_convert_selection(connection, requestor, manager, saveTargets, property, XCB_CURRENT_TIME);
    xcb_flush(connection);
    // Meanwhile the manager asks Qt's clipboard window for the contents; Qt answers those
    // requests as it processes the display's events.
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    // Display events keep being processed so Qt can serve the manager's requests for the contents;
    // only user input is held back.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    application->removeNativeEventFilter(&answer);
    // Destroyed and flushed on both the answered and the timed-out path.
    xcb_destroy_window(connection, requestor);
    xcb_flush(connection);
    return answer.answered();
}

} // namespace app
