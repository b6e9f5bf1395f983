// Window frames saved under a name, shared by both backends: a key file at
// $XDG_CONFIG_HOME/quillbay/window-frames.ini ($HOME/.config when XDG_CONFIG_HOME is unset or
// empty), one group per name with the keys x, y, width and height, and what else the window
// keeps beside its frame (the page's zoom, kPageZoomKey; its state, kMaximizedKey and
// kFullScreenKey).
//
// The environment is read on every call, so a change of HOME or XDG_CONFIG_HOME takes effect at
// once. Main thread (not synchronised).
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace qb::platform::glib {

// The file's path as the environment gives it now.
std::string frameStorePath();

// The frame saved under `name`, or nothing (no file, no such name, unreadable values).
std::optional<Rect> loadFrame(const std::string& name);

// Saves the frame under `name`, creating the folder (0700) when missing; the file is replaced
// atomically. Returns false when it could not be written or the name cannot be a group name
// (empty, or containing '[', ']' or a control character).
bool saveFrame(const std::string& name, const Rect& frame);

inline constexpr const char* kPageZoomKey = "page-zoom";
// The window's state beside its normal frame: "true" when it was maximized or in the window's own
// full screen.
inline constexpr const char* kMaximizedKey = "maximized";
inline constexpr const char* kFullScreenKey = "full-screen";

// A text kept beside the frame saved under `name`, or nothing (no file, no such name or key).
std::optional<std::string> loadFrameValue(const std::string& name, const std::string& key);

// Keeps `value` under `key` beside the frame saved under `name`; the rest of the file stays. False
// as saveFrame.
bool saveFrameValue(const std::string& name, const std::string& key, const std::string& value);

}  // namespace qb::platform::glib
