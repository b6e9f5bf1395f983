// Files dropped on the page from outside, on the GTK 3 view. WebKitGTK gives a page's drop no
// files, so the window takes such a drop itself: the engine still makes the dragenter and
// dragover events (real ones, with no files), this asks the page at each drag motion what lies
// under the pointer, and at the drop hands the delegate the drop's URI list; when the delegate
// gives files, the page gets one drop event made here, whose DataTransfer holds File objects
// fetched from the dropped-file scheme, and the engine's own drop does not happen. A drop on an
// <input type=file>, a text or link drop, and every drop the delegate gives nothing for stay the
// engine's.
//
// WebKit's own drop handlers run after every other handler of the view's drag signals (on
// 2.50 they stand last in the list however late another is connected), so these run first: the
// motion goes on to the engine, a drop taken here never reaches it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/glib/owned.h"
#include "platform/platform.h"

namespace qb::platform::gtk {

class GtkPlatform;

class FileDropTarget {
 public:
  // Serves the dropped-file scheme on the view's context for as long as this lives.
  FileDropTarget(GtkPlatform& platform, WebKitWebView* view);
  ~FileDropTarget();
  FileDropTarget(const FileDropTarget&) = delete;
  FileDropTarget& operator=(const FileDropTarget&) = delete;

 private:
  struct Position {
    int x = 0;
    int y = 0;
    bool operator==(const Position&) const = default;
  };
  static gboolean onMotion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static void onDataReceived(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*,
                             guint info, guint time, gpointer self);
  static gboolean onDrop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  void beginDrag(GdkDragContext* context);
  void askPoint(Position at);
  void giveToPage(const std::vector<GivenFile>& files, Position at, const std::string& origin);

  GtkPlatform& platform_;
  WebKitWebView* view_;  // the host's, which outlives this
  struct SchemeOwner;
  SchemeOwner* scheme_ = nullptr;  // the context's, pointing back here while this lives

  // The drag over the view, its URI list as the engine fetched it for its own events, the last
  // position the page was asked about, and its latest answer (what lies under the pointer) with
  // the position it is for.
  glib::GRef<GdkDragContext> drag_;
  unsigned dragNumber_ = 0;
  std::vector<std::string> uris_;
  std::optional<Position> asked_;
  DropPoint point_;
  std::optional<Position> pointAt_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qb::platform::gtk
