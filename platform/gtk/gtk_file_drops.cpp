// Dropped files on the GTK 3 view: the drag's URI list and what lies under the pointer, gathered
// while it moves; at the drop, the delegate's files given to the page in a drop event of the
// window's own; the dropped-file scheme that serves their bytes.
#include "platform/gtk/gtk_file_drops.h"

#include <nlohmann/json.hpp>

#include "platform/glib/callback_guard.h"
#include "platform/gtk/gtk_internal.h"

namespace qb::platform::gtk {

namespace {

// The scripts run in a world of the window's own, which the page can't see into or change; they
// share the page's documents and its origin's fetch.
constexpr const char* kDropWorld = "quillbay-drops";

// What lies under a point of the main frame's viewport (CSS pixels), looked for through the inner
// frames whose documents this world may read (those of the main document's origin): the kind,
// the document, the element and the point in that document's viewport.
constexpr const char* kPointAt = R"js(
function pointAt(x, y) {
  let doc = document;
  for (;;) {
    const element = doc.elementFromPoint(x, y);
    if (!element) return {kind: 'document', doc, element: doc.body || doc.documentElement, x, y};
    if (element.localName === 'iframe' || element.localName === 'frame') {
      const inner = element.contentDocument;
      if (!inner) return {kind: 'other-frame'};
      const box = element.getBoundingClientRect();
      const style = getComputedStyle(element);
      x -= box.left + element.clientLeft + parseFloat(style.paddingLeft || '0');
      y -= box.top + element.clientTop + parseFloat(style.paddingTop || '0');
      doc = inner;
      continue;
    }
    const kind = element.localName === 'input' && element.type === 'file' ? 'file-input' : 'document';
    return {kind, doc, element, x, y};
  }
}
)js";

// Arguments: x, y. Answers "KIND ORIGIN".
constexpr const char* kAskPoint = R"js(
const found = pointAt(x, y);
return found.kind + ' ' + (found.doc ? found.doc.defaultView.origin : '');
)js";

// Arguments: files (JSON: url, name, type, lastModified), x, y, origin. The files are fetched
// whole (each address answers once), then one drop event goes to the element that was under
// the pointer, or, should the page have replaced it meanwhile, to the one there now.
constexpr const char* kGiveFiles = R"js(
const dropped = pointAt(x, y);
if (dropped.kind !== 'document' || dropped.doc.defaultView.origin !== origin) return 0;
const transfer = new DataTransfer();
for (const file of JSON.parse(files)) {
  const response = await fetch(file.url, {cache: 'no-store'});
  if (!response.ok) continue;
  const blob = await response.blob();
  transfer.items.add(new File([blob], file.name, {type: file.type, lastModified: file.lastModified}));
}
let target = dropped;
if (!dropped.element.isConnected) {
  target = pointAt(x, y);
  if (target.kind !== 'document' || target.doc.defaultView.origin !== origin) return 0;
}
const view = target.doc.defaultView;
target.element.dispatchEvent(new view.DragEvent('drop', {
  bubbles: true, cancelable: true, composed: true, view,
  clientX: target.x, clientY: target.y, dataTransfer: transfer}));
return transfer.files.length;
)js";

DropPoint::Kind pointKind(const std::string& kind) {
  if (kind == "document") return DropPoint::Kind::Document;
  if (kind == "file-input") return DropPoint::Kind::FileInput;
  if (kind == "other-frame") return DropPoint::Kind::OtherFrame;
  return DropPoint::Kind::Unknown;
}

// A URI of a file on this machine: file:, with no host, "localhost" or this machine's name.
std::optional<std::string> localPathOf(const std::string& uri) {
  g_autofree char* host = nullptr;
  g_autofree char* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
  if (!path) return std::nullopt;
  if (host && *host && g_strcmp0(host, "localhost") != 0 && g_strcmp0(host, g_get_host_name()) != 0)
    return std::nullopt;
  return std::string(path);
}

// The type a browser gives a file by its name; none when the name says nothing certain.
std::string mimeTypeOf(const std::string& path) {
  g_autofree char* name = g_path_get_basename(path.c_str());
  gboolean uncertain = FALSE;
  g_autofree char* type = g_content_type_guess(name, nullptr, 0, &uncertain);
  if (!type || uncertain) return {};
  g_autofree char* mime = g_content_type_get_mime_type(type);
  return mime ? mime : "";
}

struct PointQuestion {
  std::weak_ptr<int> alive;
  std::function<void(const DropPoint&)> answered;
};

void finishWithError(WebKitURISchemeRequest* request) {
  g_autoptr(GError) error =
      g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such dropped file");
  webkit_uri_scheme_request_finish_error(request, error);
}

}  // namespace

// The dropped-file scheme of one web context: registered once, it serves through the drop target
// of that context's view while there is one.
struct FileDropTarget::SchemeOwner {
  FileDropTarget* target = nullptr;

  static SchemeOwner* of(WebKitWebContext* context) {
    static constexpr const char* kKey = "qb-dropped-file-scheme";
    auto* owner = static_cast<SchemeOwner*>(g_object_get_data(G_OBJECT(context), kKey));
    if (owner) return owner;
    owner = new SchemeOwner;
    g_object_set_data_full(G_OBJECT(context), kKey, owner,
                           [](gpointer data) { delete static_cast<SchemeOwner*>(data); });
    webkit_web_context_register_uri_scheme(context, kDroppedFileScheme, serve, owner, nullptr);
    // The server's page fetches from it across origins; the answer names that origin alone.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(context), kDroppedFileScheme);
    return owner;
  }

  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* owner = static_cast<SchemeOwner*>(data);
    bool served = false;
    glib::invokeGuarded("dropped file", [&] {
      auto delegate = owner->target ? owner->target->platform_.delegate() : nullptr;
      if (!delegate) return;
      DroppedFileRequest asked;
      asked.url = webkit_uri_scheme_request_get_uri(request);
      if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* origin = soup_message_headers_get_one(headers, "Origin"))
          asked.origin = origin;
      }
      std::optional<DroppedFileAnswer> answer = delegate->openDroppedFile(asked);
      if (!answer) return;
      g_autoptr(GFile) file = g_file_new_for_path(answer->path.c_str());
      g_autoptr(GFileInputStream) stream = g_file_read(file, nullptr, nullptr);
      if (!stream) return;
      // The size of what was opened, which is what the page will read.
      g_autoptr(GFileInfo) info = g_file_input_stream_query_info(
          stream, G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr,
          nullptr);
      if (!info || g_file_info_get_file_type(info) != G_FILE_TYPE_REGULAR) return;
      // WebKit reads the stream asynchronously, off the main thread for a local file.
      g_autoptr(WebKitURISchemeResponse) response =
          webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), g_file_info_get_size(info));
      webkit_uri_scheme_response_set_content_type(response, answer->mimeType.empty()
                                                                ? "application/octet-stream"
                                                                : answer->mimeType.c_str());
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                  answer->allowOrigin.c_str());
      soup_message_headers_append(headers, "Cache-Control", "no-store");
      soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
      webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
      webkit_uri_scheme_request_finish_with_response(request, response);
      served = true;
    });
    if (!served) finishWithError(request);
  }
};

FileDropTarget::FileDropTarget(GtkPlatform& platform, WebKitWebView* view)
    : platform_(platform), view_(view) {
  scheme_ = SchemeOwner::of(webkit_web_view_get_context(view_));
  scheme_->target = this;
  g_signal_connect(view_, "drag-motion", G_CALLBACK(onMotion), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(onDataReceived), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(onDrop), this);
}

FileDropTarget::~FileDropTarget() {
  if (scheme_->target == this) scheme_->target = nullptr;
  g_signal_handlers_disconnect_by_data(view_, this);
}

void FileDropTarget::beginDrag(GdkDragContext* context) {
  drag_ = glib::GRef<GdkDragContext>::share(context);
  ++dragNumber_;
  uris_.clear();
  asked_.reset();
  point_ = {};
  pointAt_.reset();
}

gboolean FileDropTarget::onMotion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                                  gpointer data) {
  auto* self = static_cast<FileDropTarget*>(data);
  glib::invokeGuarded("drag-motion", [&] {
    if (context != self->drag_.get()) self->beginDrag(context);
    // Asked anew at each position, before the engine passes the motion on: the page answers in
    // order, so the answer for the drop's position is in when the drop comes.
    Position at{x, y};
    if (self->asked_ == at) return;
    self->asked_ = at;
    self->askPoint(at);
  });
  // The engine makes the page's dragenter and dragover.
  return FALSE;
}

void FileDropTarget::onDataReceived(GtkWidget*, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* self = static_cast<FileDropTarget*>(data);
  // The engine asks for the drag's data itself as the drag enters; its URI list is read here on
  // its way, and the engine gets it as ever.
  if (context != self->drag_.get() || !selection) return;
  if (gtk_selection_data_get_target(selection) != gdk_atom_intern_static_string("text/uri-list"))
    return;
  glib::invokeGuarded("drag-data-received", [&] {
    g_auto(GStrv) uris = gtk_selection_data_get_uris(selection);
    self->uris_.clear();
    for (gchar** uri = uris; uri && *uri; ++uri) self->uris_.emplace_back(*uri);
  });
}

void FileDropTarget::askPoint(Position asked) {
  const double zoom = webkit_web_view_get_zoom_level(view_);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "x", g_variant_new_double(asked.x / zoom));
  g_variant_builder_add(&arguments, "{sv}", "y", g_variant_new_double(asked.y / zoom));
  const std::string body = std::string(kPointAt) + kAskPoint;
  auto* question =
      new PointQuestion{alive_, [this, drag = dragNumber_, asked](const DropPoint& point) {
                          if (drag != dragNumber_) return;
                          point_ = point;
                          pointAt_ = asked;
                        }};
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), -1, g_variant_builder_end(&arguments), kDropWorld, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PointQuestion> question(static_cast<PointQuestion*>(data));
        g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, nullptr);
        if (question->alive.expired()) return;
        glib::invokeGuarded("drop point", [&] {
          DropPoint point;
          if (value && jsc_value_is_string(value)) {
            g_autofree char* text = jsc_value_to_string(value);
            std::string answer = text ? text : "";
            const auto space = answer.find(' ');
            point.kind = pointKind(answer.substr(0, space));
            if (space != std::string::npos) point.origin = answer.substr(space + 1);
          }
          question->answered(point);
        });
      },
      question);
}

gboolean FileDropTarget::onDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                                gpointer data) {
  auto* self = static_cast<FileDropTarget*>(data);
  bool taken = false;
  glib::invokeGuarded("drag-drop", [&] {
    auto delegate = self->platform_.delegate();
    if (!delegate || context != self->drag_.get() || self->uris_.empty()) return;
    FileDrop drop;
    for (const std::string& uri : self->uris_) {
      DroppedItem item;
      item.uri = uri;
      item.localPath = localPathOf(uri);
      if (item.localPath) item.mimeType = mimeTypeOf(*item.localPath);
      drop.items.push_back(std::move(item));
    }
    // What the page said of another position may not hold here (a file input under a pointer
    // that moved on quickly): with no answer for this one, nothing is known.
    if (self->pointAt_ == Position{x, y}) drop.point = self->point_;
    // The page's dragover answer, as the engine passed it on to the drag: none unless it took it.
    drop.accepted = gdk_drag_context_get_selected_action(context) != 0;
    std::vector<GivenFile> files = delegate->filesForDrop(drop);
    if (files.empty()) return;
    self->giveToPage(files, {x, y}, drop.point.origin);
    gtk_drag_finish(context, TRUE, FALSE, time);
    taken = true;
  });
  if (taken) self->beginDrag(nullptr);
  // Not taken: the engine's drop, as without the window.
  return taken;
}

void FileDropTarget::giveToPage(const std::vector<GivenFile>& files, Position at,
                                const std::string& origin) {
  nlohmann::json list = nlohmann::json::array();
  for (const GivenFile& file : files) {
    list.push_back({{"url", file.url},
                    {"name", file.name},
                    {"type", file.mimeType},
                    {"lastModified", file.lastModified}});
  }
  // A file's name is the system's bytes: one that isn't UTF-8 is given with its bad bytes replaced.
  const std::string json = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const double zoom = webkit_web_view_get_zoom_level(view_);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "files", g_variant_new_string(json.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "x", g_variant_new_double(at.x / zoom));
  g_variant_builder_add(&arguments, "{sv}", "y", g_variant_new_double(at.y / zoom));
  g_variant_builder_add(&arguments, "{sv}", "origin", g_variant_new_string(origin.c_str()));
  const std::string body = std::string(kPointAt) + kGiveFiles;
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), -1, g_variant_builder_end(&arguments), kDropWorld, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, nullptr);
      },
      nullptr);
}

}  // namespace qb::platform::gtk
