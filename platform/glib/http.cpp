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

namespace qb::platform::glib {
namespace {

using Done = std::function<void(std::optional<HttpResponse>)>;

struct Exchange {
  SoupSession* session = nullptr;
  SoupMessage* message = nullptr;
  GCancellable* cancellable = nullptr;
  guint deadline = 0;
  Done done;

  ~Exchange() {
    if (deadline != 0) g_source_remove(deadline);
    g_clear_object(&cancellable);
    g_clear_object(&message);
    g_clear_object(&session);
  }
};

gboolean onDeadline(gpointer data) {
  auto* exchange = static_cast<Exchange*>(data);
  exchange->deadline = 0;
  g_cancellable_cancel(exchange->cancellable);
  return G_SOURCE_REMOVE;
}

void onFinished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(data));
  GError* error = nullptr;
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
  std::optional<HttpResponse> response;
  if (body) {
    gsize size = 0;
    auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
    response = HttpResponse{static_cast<int>(soup_message_get_status(exchange->message)),
                            std::string(bytes ? bytes : "", size)};
    g_bytes_unref(body);
  }
  g_clear_error(&error);
  Done done = std::move(exchange->done);
  exchange.reset();
  invokeGuarded("http reply", [&] { done(std::move(response)); });
}

bool isContentType(const std::string& name) {
  return g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0;
}

}  // namespace

void sendHttp(const HttpRequest& request, Done done) {
  SoupMessage* message = soup_message_new(request.method.c_str(), request.url.c_str());
  if (!message) {
    postToMainContext([done = std::move(done)] { done(std::nullopt); });
    return;
  }
  double limit = std::clamp(request.timeoutSeconds, 0.001, 24.0 * 3600.0);
  auto wholeSeconds = static_cast<guint>(std::ceil(limit));
  auto exchange = std::make_unique<Exchange>();
  exchange->message = message;
  exchange->session = soup_session_new_with_options(
      "proxy-resolver", nullptr, "timeout", wholeSeconds, "idle-timeout", wholeSeconds, nullptr);
  exchange->cancellable = g_cancellable_new();
  exchange->done = std::move(done);

  // The body carries the Content-Type header (none is invented); the rest go in as given.
  const char* contentType = nullptr;
  SoupMessageHeaders* headers = soup_message_get_request_headers(message);
  for (const auto& [name, value] : request.headers) {
    if (isContentType(name)) {
      contentType = value.c_str();
    } else {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
  }
  if (!request.body.empty() || (request.method != "GET" && request.method != "HEAD")) {
    GBytes* body = g_bytes_new(request.body.data(), request.body.size());
    soup_message_set_request_body_from_bytes(message, contentType, body);
    g_bytes_unref(body);
  }

  exchange->deadline =
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::llround(limit * 1000.0)),
                         onDeadline, exchange.get(), nullptr);
  Exchange* raw = exchange.release();
  // The reply always comes back through the loop, never from inside this call.
  soup_session_send_and_read_async(raw->session, message, G_PRIORITY_DEFAULT, raw->cancellable,
                                   onFinished, raw);
}

}  // namespace qb::platform::glib
