// The main window's fixed values and the pure pieces of its geometry, shared by makeWindow and
// its tests.
#pragma once

#include <optional>

#include "platform/platform.h"

namespace qb {

inline constexpr const char* kWindowTitle = "quillbay";
inline constexpr platform::Size kWindowMinSize{800, 560};
// A restored frame smaller than this on either axis is not used.
inline constexpr platform::Size kSmallestRestoredFrame{900, 620};

// Shown while the server starts; loaded with no base URL, so it counts as an "about" page. A
// screen reader finds a document named "quillbay is starting" whose content is busy until the
// server's page replaces it (WebKit gives the document itself no busy state from its markup).
inline constexpr const char* kLoadingPageHTML =
    "<!doctype html><meta charset=utf-8><title>quillbay is "
    "starting</title><style>html{color-scheme:light dark}body{font:22px "
    "-apple-system,sans-serif;background:#f4f5f7;color:#15181e;display:flex;flex-direction:"
    "column;gap:18px;align-items:center;justify-content:center;height:100vh;margin:0}@media("
    "prefers-color-scheme:dark){body{background:#111318;color:#eef0f4}}i{display:inline-block;"
    "width:12px;height:12px;border-radius:50%;margin:0 6px;border:2px solid currentColor;"
    "animation:s 1.2s infinite}i:nth-child(2){animation-delay:.2s}i:nth-child(3){animation-"
    "delay:.4s}@keyframes s{0%,100%{background:transparent}40%{background:currentColor}}</"
    "style><body aria-busy=true><div>Starting quillbay\xE2\x80\xA6 this can take a few "
    "seconds</div><div><i></"
    "i><i></i><i></i></div></body>";
// The loading page's background in each appearance, as its text above gives them. The window and
// the view show them until the page has painted, so no frame is in any other colour.
inline constexpr platform::AppearanceColors kLoadingPageBackground{{0xf4, 0xf5, 0xf7},
                                                                   {0x11, 0x13, 0x18}};

// The content rectangle the window opens with: 80 % of the screen's visible area on each axis,
// at least 1100 x 760, never more than the visible area; origin (0, 0). No screen gives 0 x 0.
platform::Rect initialContentRect(const std::optional<platform::Rect>& visibleFrame);

// Whether a frame restored from an earlier run is big enough to keep (both limits inclusive).
bool isUsableRestoredFrame(const platform::Rect& frame);

}  // namespace qb
