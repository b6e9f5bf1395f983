// One HTTP exchange with libsoup 3 on the default main context, shared by both backends.
#pragma once

#include <functional>

#include "platform/platform.h"

namespace qb::platform::glib {

// Sends `request` with a fresh SoupSession: direct (no proxy, whatever http_proxy or the desktop
// settings say), no cookie jar, no cache. request.timeoutSeconds bounds the whole exchange: the
// session's own limits cover each wait for data, and a deadline on the main loop cancels the
// exchange when the total is reached, so a server that trickles bytes still ends on time. The
// body is read in pieces; one longer than request.maxBodyBytes ends the exchange as TooLong.
//
// Threads: call on the main thread. `done` runs exactly once, on the main thread, never before
// sendHttp returns: with the status and body of any answer (whatever its status), or the failure
// (refused, timed out, too long, or any other with libsoup's or GIO's message).
void sendHttp(const HttpRequest& request, std::function<void(HttpResult)> done);

}  // namespace qb::platform::glib
