// What the page may hand to the person's default programs, and how often: a "mailto:" link only
// ever carries addresses and a text, and a page cannot flood the desktop with opens.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace qb {

// A "mailto:" URL built again from what a mail link may ask for: its addresses and the fields
// "to", "cc", "bcc", "subject" and "body". Mail programs read more (attachments, headers, extra
// parameters after a ';'), so anything else is dropped rather than filtered out by name.
// Addresses (in the path and in "to", "cc", "bcc") are percent-decoded, cut at the first ';', '&',
// '?' or '#', split at commas, dropped when they hold a blank or control character, and
// percent-encoded again. Field names compare without case after percent-decoding; "to", "cc" and
// "bcc" may repeat, "subject" and "body" keep their first occurrence, a "subject" holding a line
// break is dropped, and the kept values of both stay as given. The fragment is dropped. Any other
// URL comes back unchanged.
std::string rebuiltMailto(std::string_view url);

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
