#pragma once

// Ports of 127.0.0.1 for tests that start servers of their own.

namespace fixture {

// A port nothing listens on at this moment (bound, read and released; a server started on it
// may still lose it to someone else, so callers that can try again do).
int FreeLoopbackPort();

// True when something accepts connections on 127.0.0.1:port.
bool AcceptsOnLoopback(int port);

} // namespace fixture
