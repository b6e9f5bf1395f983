// Waiting for the server's address: its output chunk by chunk, and the address file on each tick
// of the start-wait timer, until the first match, or until the time limit gives up.
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string_view>

#include "host/logs.h"
#include "host/problem_reports.h"
#include "host/qb_delegate.h"

namespace qb {

namespace {

constexpr size_t kLastLinesMax = 40;
constexpr size_t kLastLineUnits = 300;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "2.4" for 2.43 under any locale (printf's %.1f would write "2,4" after GTK set a German one).
std::string oneDecimal(double value) {
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
  return error == std::errc() ? std::string(text, end) : std::string("?");
}

// The whole file as UTF-8 text; nothing when it is missing, unreadable or not UTF-8.
std::optional<std::string> readUtf8File(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !isValidUtf8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

void QBDelegate::gotOutput(const std::string& chunk) {
  writeWindowLog(chunk);
  if (url_ || !pending_ || !lastLines_) return;
  const std::optional<std::string> text = decoder_.decode(chunk);
  if (!text) return;

  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    const std::string_view piece = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (piece.empty()) continue;
    lastLines_->emplace_back(prefixOfUtf16Units(piece, kLastLineUnits));
    if (lastLines_->size() > kLastLinesMax) lastLines_->pop_front();
  }

  if (auto match = pending_->feed(*text)) addressFound(std::move(*match));
}

void QBDelegate::foundAddressIn(const std::optional<std::string>& text) {
  if (!text || text->empty() || url_) return;
  if (std::optional<std::string> match = AddressScanner::firstMatchIn(*text)) {
    addressFound(std::move(*match));
  }
}

void QBDelegate::addressFound(std::string url) {
  // Once a failure is being reported, a late address loads no page and sends no invite.
  if (url_ || reportedProblem_) return;
  url_ = std::move(url);
  pending_.reset();
  lastLines_.reset();
  addressWatch_.reset();

  hostLog("quillbay is ready (" + oneDecimal(started_ ? secondsSince(*started_) : 0.0) + " s)");
  showServerPage();
  sendInvite();
}

void QBDelegate::readAddressFile() {
  foundAddressIn(readUtf8File(urlFile_));
}

void QBDelegate::checkAddress() {
  // GTK's modal alert runs a nested loop, so a tick may come while a failure is on screen.
  if (url_ || quitting_ || reportedProblem_) {
    if (waitTimer_) waitTimer_->invalidate();
    waitTimer_.reset();
    addressWatch_.reset();
    return;
  }

  readAddressFile();

  if (url_ || !started_ || secondsSince(*started_) <= settings_.readyTimeLimit) return;
  if (waitTimer_) waitTimer_->invalidate();
  waitTimer_.reset();
  addressWatch_.reset();
  hostLog("quillbay wasn't ready after 3 minutes");
  keepLastLines();
  markCrashed("host: not ready in time");
  fail("quillbay didn't get going. What it said is in " + logPath_ +
       " (open it with a text editor).");
  stopServer();
  platform_.terminate();
}

}  // namespace qb
