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

// The start of a UTF-8 character at `at` when it is one of the white space and line break
// characters (Unicode's separators, tabs and line ends, U+0085); its length, or 0.
size_t whitespaceAt(std::string_view text, size_t at, bool backwards) {
  static constexpr std::string_view kMultiByte[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  const char c = backwards ? text[at - 1] : text[at];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view space : kMultiByte) {
    if (backwards ? text.substr(0, at).ends_with(space) : text.substr(at).starts_with(space)) {
      return space.size();
    }
  }
  return 0;
}

std::string trimmedWhitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t length = whitespaceAt(text, begin, false);
    if (length == 0) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    const size_t length = whitespaceAt(text, end, true);
    if (length == 0) break;
    end -= length;
  }
  return std::string(text.substr(begin, end - begin));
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
  log_.write(chunk);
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

  if (auto match = pending_->feed(*text)) foundAddressIn(*match);
}

void QBDelegate::foundAddressIn(const std::optional<std::string>& text) {
  if (!text || text->empty() || url_) return;
  std::optional<std::string> match = AddressScanner::firstMatchIn(*text);
  if (!match) return;
  url_ = std::move(*match);
  pending_.reset();
  lastLines_.reset();
  addressWatch_.reset();

  hostLog("quillbay is ready (" + oneDecimal(started_ ? secondsSince(*started_) : 0.0) + " s)");
  showServerPage();
  sendInvite();
}

void QBDelegate::readAddressFile() {
  std::optional<std::string> text = readUtf8File(urlFile_);
  if (text) text = trimmedWhitespace(*text);
  foundAddressIn(text);
}

void QBDelegate::checkAddress() {
  if (url_ || quitting_) {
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
