// What the page may hand to the person's default programs, and how often: a "mailto:" link never
// asks the mail program to attach files, and a page cannot flood the desktop with opens.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace qb {

// `url` without the "attach" and "attachment" fields of a "mailto:" query (names compared without
// case, after percent-decoding), which would have the mail program attach the person's files.
// Any other URL comes back unchanged.
std::string withoutMailtoAttachments(std::string_view url);

// Admits outside opens: the same URL asked for again within 2 s of its last open is dropped, and
// at most 5 opens happen in any sliding second; the rest are dropped. Main thread only.
class OpenLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kRepeatWindow{2000};
  static constexpr std::chrono::milliseconds kRateWindow{1000};
  static constexpr std::size_t kOpensPerRateWindow = 5;

  explicit OpenLimiter(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  // True when `url` may be opened now; the open is then counted.
  bool admit(const std::string& url);

 private:
  Clock clock_;
  std::map<std::string, std::chrono::steady_clock::time_point> lastOpened_;
  std::deque<std::chrono::steady_clock::time_point> recentOpens_;
};

}  // namespace qb
