#pragma once

// Keeping the clipboard after the program has gone.
//
// On X11 a clipboard lives in the program that owns it. A clipboard manager of the desktop
// keeps it when asked before the owner goes: the owner converts the CLIPBOARD_MANAGER
// selection to the target SAVE_TARGETS, the manager then takes the clipboard's contents from
// the owner and answers when it has them. Qt does this when its application object is
// destroyed; the program ends without that teardown (EndProcess), so it asks by itself.
// On Wayland the compositor (or a data-control clipboard manager) keeps clipboards on its
// own, and the offscreen platform has no clipboard to hand over: there it does nothing.

#include <chrono>

namespace app {

// While this program owns the clipboard and a clipboard manager runs on the X11 display,
// asks the manager to save the clipboard and processes events (no user input) until it has
// answered or `timeout` has passed. True when the manager answered. GUI thread only.
bool HandOverClipboard(std::chrono::milliseconds timeout);

} // namespace app
