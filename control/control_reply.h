// Building control requests and reading their replies: the pure parts of talking to the server,
// kept apart from the controller so that they can be tested and fuzzed alone. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/qb_delegate.h"
#include "platform/platform.h"

namespace qb {

// A control reply longer than this counts as no answer: real ones are a few hundred bytes.
inline constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

// The control request for the endpoint `path` under the base address `url` (always of the form
// http://127.0.0.1:<port>/<token>/): a POST of `body` as compact JSON with the headers "Origin"
// and "Content-Type", limited to `timeout` seconds in all.
platform::HttpRequest controlRequest(const std::string& url, const std::string& path,
                                     const nlohmann::json& body, double timeout);

// "http://<host>:<port>" of a base address, read by parseUrlParts, the port written in decimal
// without leading zeros; nothing when `url` is not http or has no host and port.
std::optional<std::string> originOf(std::string_view url);

// The reply carried by an HTTP answer: the body when it is a JSON object, whatever the status.
// Otherwise the failure: HttpStatus for a status other than 2xx, else NotAnObject.
ControlReply replyFromResponse(int status, std::string_view body);
// The body when it is a JSON object, else nothing.
Reply replyFromBody(std::string_view body);
// The failure of an exchange that brought no response; `timeout` is the request's limit.
ControlFailure failureOf(const platform::HttpFailure& failure, double timeout);

// ---- The ask reply of the close handshake --------------------------------------------------

// Whether a "busy" member's value means busy: true; a number other than 0; a string that, after
// leading white space, begins with "Y", "y", "T" or "t", or with an optional "+" or "-", any
// zeros, and a digit from 1 to 9. false, 0, other strings, null, arrays and objects: not busy.
bool busyValue(const nlohmann::json& value);

// Whether an ask reply says the server is busy. No reply, or none with "busy", is not busy.
bool replySaysBusy(const Reply& reply);

// The close question for a busy reply, with its texts and buttons.
platform::AlertSpec closeQuestion(const nlohmann::json& reply);

// The question for a page whose beforeunload asks to stay: "Stay" (the default, also Escape)
// and "Leave".
platform::AlertSpec stayQuestion();

}  // namespace qb
