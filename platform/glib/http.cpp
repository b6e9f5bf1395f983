#include "platform/glib/http.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "platform/glib/callback_guard.h"
#include "platform/glib/main_loop.h"
#include "platform/glib/owned.h"

namespace qb::platform::glib {
namespace {

using Done = std::function<void(HttpResult)>;

constexpr gsize kReadChunk = 64 * 1024;

// Its owners let go in reverse order: the deadline and the stream before the session is
// aborted, the cancellable, the message and the session after.
struct Exchange {
  GRef<SoupSession> session;
  GRef<SoupMessage> message;
  GRef<GCancellable> cancellable;
  GRef<GInputStream> stream;
  UniqueSource deadline;
  bool deadlinePassed = false;  // the cancel is the deadline's, not a failure of its own
  std::size_t maxBodyBytes = 0;
  std::string body;
  Done done;

  ~Exchange() {
    deadline.reset();
    stream.reset();
    // Whatever is still unread is dropped with the connection.
    if (session) soup_session_abort(session);
  }
};

gboolean onDeadline(gpointer data) {
  auto* exchange = static_cast<Exchange*>(data);
  exchange->deadline.release();
  exchange->deadlinePassed = true;
  g_cancellable_cancel(exchange->cancellable);
  return G_SOURCE_REMOVE;
}

void finish(Exchange* raw, HttpResult response) {
  std::unique_ptr<Exchange> exchange(raw);
  Done done = std::move(exchange->done);
  exchange.reset();
  invokeGuarded("http reply", [&] { done(std::move(response)); });
}

HttpFailure failure(HttpFailure::Kind kind, std::string message) {
  return HttpFailure{kind, std::move(message)};
}

// The exchange's error as a reason: libsoup's own limits and the deadline's cancel are both the
// time limit running out.
HttpFailure failureOf(const Exchange& exchange, const GError* error) {
  const std::string message = error ? error->message : "no response";
  if (exchange.deadlinePassed || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return failure(HttpFailure::Kind::TimedOut, message);
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) {
    return failure(HttpFailure::Kind::Refused, message);
  }
  return failure(HttpFailure::Kind::Failed, message);
}

void onRead(GObject* source, GAsyncResult* result, gpointer data);

void readMore(Exchange* exchange) {
  g_input_stream_read_bytes_async(exchange->stream, kReadChunk, G_PRIORITY_DEFAULT,
                                  exchange->cancellable, onRead, exchange);
}

// One piece of the body at a time, so a huge or endless body is never held whole.
void onRead(GObject* source, GAsyncResult* result, gpointer data) {
  auto* exchange = static_cast<Exchange*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GBytes) bytes =
      g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!bytes) {
    finish(exchange, failureOf(*exchange, error));
    return;
  }
  gsize size = 0;
  auto* piece = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size == 0) {
    HttpResponse response{static_cast<int>(soup_message_get_status(exchange->message)),
                          std::move(exchange->body)};
    finish(exchange, std::move(response));
    return;
  }
  const bool tooLong =
      exchange->maxBodyBytes != 0 && exchange->body.size() + size > exchange->maxBodyBytes;
  if (!tooLong) exchange->body.append(piece, size);
  if (tooLong) {
    finish(exchange, failure(HttpFailure::Kind::TooLong, "the body is over the limit"));
    return;
  }
  readMore(exchange);
}

void onSent(GObject* source, GAsyncResult* result, gpointer data) {
  auto* exchange = static_cast<Exchange*>(data);
  g_autoptr(GError) error = nullptr;
  exchange->stream =
      GRef<GInputStream>::adopt(soup_session_send_finish(SOUP_SESSION(source), result, &error));
  if (!exchange->stream) {
    finish(exchange, failureOf(*exchange, error));
    return;
  }
  readMore(exchange);
}

bool isContentType(const std::string& name) {
  return g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0;
}

}  // namespace

void sendHttp(const HttpRequest& request, Done done) {
  auto message =
      GRef<SoupMessage>::adopt(soup_message_new(request.method.c_str(), request.url.c_str()));
  if (!message) {
    postToMainContext(
        [done = std::move(done)] { done(failure(HttpFailure::Kind::Failed, "not a valid URL")); });
    return;
  }
  double limit = std::clamp(request.timeoutSeconds, 0.001, 24.0 * 3600.0);
  auto wholeSeconds = static_cast<guint>(std::ceil(limit));
  auto exchange = std::make_unique<Exchange>();
  exchange->message = std::move(message);
  exchange->session = GRef<SoupSession>::adopt(soup_session_new_with_options(
      "proxy-resolver", nullptr, "timeout", wholeSeconds, "idle-timeout", wholeSeconds, nullptr));
  exchange->cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
  exchange->maxBodyBytes = request.maxBodyBytes;
  exchange->done = std::move(done);

  // The body carries the Content-Type header (none is invented); the rest go in as given.
  const char* contentType = nullptr;
  SoupMessageHeaders* headers = soup_message_get_request_headers(exchange->message);
  for (const auto& [name, value] : request.headers) {
    if (isContentType(name)) {
      contentType = value.c_str();
    } else {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
  }
  if (!request.body.empty() || (request.method != "GET" && request.method != "HEAD")) {
    g_autoptr(GBytes) body = g_bytes_new(request.body.data(), request.body.size());
    soup_message_set_request_body_from_bytes(exchange->message, contentType, body);
  }

  exchange->deadline.reset(g_timeout_add_full(G_PRIORITY_DEFAULT,
                                              static_cast<guint>(std::llround(limit * 1000.0)),
                                              onDeadline, exchange.get(), nullptr));
  Exchange* raw = exchange.release();
  // The reply always comes back through the loop, never from inside this call.
  soup_session_send_async(raw->session, raw->message, G_PRIORITY_DEFAULT, raw->cancellable, onSent,
                          raw);
}

}  // namespace qb::platform::glib
