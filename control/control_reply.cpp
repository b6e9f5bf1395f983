/*
 * Turns the close, invite and similar control exchanges into plain values: a request to send, then
 * a reply or a failure, then texts for a person or the log. controlRequest builds the POST and
 * takes its Origin header from originOf. What comes back goes through replyFromResponse when there
 * was an HTTP answer and through failureOf when there was none, and failureReason words either
 * failure. For the ask reply, replySaysBusy decides whether closeQuestion is needed. No function
 * here keeps state between calls.
 */
#include "control/control_reply.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "host/utf8.h"
#include "window/url_parts.h"

namespace qb {
namespace {

constexpr std::string_view kDefaultQuestion = "Stop and close? Your work is kept.";
constexpr std::string_view kStillWorking = "quillbay is still working.";
constexpr std::string_view kStillWorkingOnBefore = "quillbay is still working on ";
constexpr std::string_view kStillWorkingOnAfter = ".";
constexpr std::string_view kStopButton = "Stop and close";
constexpr std::string_view kKeepButton = "Keep working";
constexpr std::string_view kEscape = "\x1b";

// White space as text handling usually means it: the ASCII blanks and line breaks and Unicode's
// space separators.
bool isWhiteSpace(char32_t c) {
  switch (c) {
    case U' ':
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The run from U+2000 to U+200A is the spaces of various widths; the zero-width space U+200B
      // lies just outside and does not count.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Seconds as a person writes them: "3", "10", "0.5", at most three decimals.
std::string secondsText(double seconds) {
  char text[32];
  // The fixed three decimals guarantee a point, which stops the stripping of zeros: 10 becomes
  // "10.000", then "10.", then "10". 0.5 becomes "0.500", then "0.5".
  std::snprintf(text, sizeof text, "%.3f", seconds);
  std::string written = text;
  while (!written.empty() && written.back() == '0') written.pop_back();
  if (!written.empty() && written.back() == '.') written.pop_back();
  return written;
}

// Traced: " +007" loses the blank, the sign and the zeros, and the 7 makes it busy. "-0" ends up
// empty and "0.5" stops at the point, so neither is busy.
bool busyString(std::string_view text) {
  while (!text.empty()) {
    const Utf8Character character = readUtf8Character(text);
    // A length of 0 has to end the loop, since removing nothing would repeat the same step
    // forever.
    if (character.length == 0 || !isWhiteSpace(character.codePoint)) break;
    text.remove_prefix(character.length);
  }
  // Text of nothing but white space ends here, before front() is called on an empty view.
  if (text.empty()) return false;
  const char first = text.front();
  if (first == 'Y' || first == 'y' || first == 'T' || first == 't') return true;
  if (first == '+' || first == '-') text.remove_prefix(1);
  while (!text.empty() && text.front() == '0') text.remove_prefix(1);
  // Only the first digit left is looked at, so "12 jobs" counts as busy too.
  return !text.empty() && text.front() >= '1' && text.front() <= '9';
}

}  // namespace

std::optional<std::string> originOf(std::string_view url) {
  // The port is kept as a number, so "08080" is written 8080.
  const UrlParts parts = parseUrlParts(url);
  if (parts.scheme != "http" || !parts.host || !parts.port) return std::nullopt;
  return "http://" + *parts.host + ":" + std::to_string(*parts.port);
}

platform::HttpRequest controlRequest(const std::string& url, const std::string& path,
                                     const nlohmann::json& body, double timeout) {
  platform::HttpRequest request;
  request.method = "POST";
  // The base address always ends in "/", so the endpoint is one more segment right after it.
  request.url = url + path;
  // An address originOf cannot read still gives a request, just without this header.
  if (auto origin = originOf(url)) request.headers.emplace_back("Origin", *origin);
  request.headers.emplace_back("Content-Type", "application/json");
  // Bodies hold only strings the host made, but never let a stray byte throw here.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.timeoutSeconds = timeout;
  return request;
}

Reply replyFromBody(std::string_view body) {
  if (body.empty()) return std::nullopt;
  try {
    // With exceptions off, a syntax error yields a discarded value, which is not an object and so
    // ends as no reply, like an array or a number.
    nlohmann::json value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (value.is_object()) return value;
  } catch (const std::exception&) {
    // Whatever the server sent, a reply that cannot be read is no reply.
  }
  return std::nullopt;
}

ControlReply replyFromResponse(int status, std::string_view body) {
  // The body is tried before the status: a 403 carrying {} is a reply, a 403 carrying HTML is
  // HttpStatus, and a 200 carrying [] is NotAnObject.
  if (Reply reply = replyFromBody(body)) return std::move(*reply);
  if (status >= 200 && status <= 299) return ControlFailure::of(ControlFailure::Kind::NotAnObject);
  return ControlFailure::httpStatus(status);
}

ControlFailure failureOf(const platform::HttpFailure& failure, double timeout) {
  using Kind = platform::HttpFailure::Kind;
  switch (failure.kind) {
    case Kind::Refused:
      return ControlFailure::of(ControlFailure::Kind::Refused);
    case Kind::TimedOut:
      // The limit is stored with the failure because failureReason has only the failure to write
      // it from.
      return ControlFailure::timedOut(timeout);
    case Kind::TooLong:
      return ControlFailure::of(ControlFailure::Kind::TooLong);
    case Kind::Failed:
      break;
  }
  return ControlFailure::failed(failure.message);
}

std::string failureReason(const ControlFailure& failure) {
  switch (failure.kind) {
    case ControlFailure::Kind::Refused:
      return "the connection was refused";
    case ControlFailure::Kind::TimedOut:
      return "no reply within " + secondsText(failure.limit) + " s";
    case ControlFailure::Kind::TooLong:
      // The size is fixed text, so it must change together with kMaxReplyBytes.
      return "the reply was over 1 MiB";
    case ControlFailure::Kind::HttpStatus:
      return "the server answered HTTP " + std::to_string(failure.status);
    case ControlFailure::Kind::NotAnObject:
      return "the reply was not a JSON object";
    case ControlFailure::Kind::Failed:
      break;
  }
  return failure.message.empty() ? "the request failed" : "the request failed: " + failure.message;
}

bool busyValue(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case nlohmann::json::value_t::number_float:
      // A fraction counts here, so the number 0.5 is busy although the string "0.5" is not.
      return value.get<double>() != 0.0;
    case nlohmann::json::value_t::string:
      return busyString(value.get_ref<const std::string&>());
    default:
      // null, arrays, objects: the server did not say it is busy.
      return false;
  }
}

bool replySaysBusy(const Reply& reply) {
  if (!reply || !reply->is_object()) return false;
  const auto busy = reply->find("busy");
  return busy != reply->end() && busyValue(*busy);
}

platform::AlertSpec closeQuestion(const nlohmann::json& reply) {
  platform::AlertSpec alert;
  // Both defaults are set first, so a member that is missing, empty or not a string leaves its
  // text in place.
  alert.messageText = kDefaultQuestion;
  alert.informativeText = kStillWorking;
  if (reply.is_object()) {
    const auto question = reply.find("question");
    // The type is checked before get_ref, which throws when the value is not a string.
    if (question != reply.end() && question->is_string() &&
        !question->get_ref<const std::string&>().empty()) {
      alert.messageText = question->get<std::string>();
    }
    const auto project = reply.find("project");
    if (project != reply.end() && project->is_string() &&
        !project->get_ref<const std::string&>().empty()) {
      alert.informativeText = std::string(kStillWorkingOnBefore) + project->get<std::string>() +
                              std::string(kStillWorkingOnAfter);
    }
  }
  alert.buttons.push_back({std::string(kStopButton), ""});
  // Escape goes to the button that changes nothing. The harmless button is second here but first
  // in stayQuestion, so a button's position does not mean the same in both.
  alert.buttons.push_back({std::string(kKeepButton), std::string(kEscape)});
  return alert;
}

platform::AlertSpec stayQuestion() {
  platform::AlertSpec alert;
  alert.messageText = "quillbay's page asks you to stay: it may have changes that are not saved.";
  alert.buttons.push_back({"Stay", std::string(kEscape)});
  alert.buttons.push_back({"Leave", ""});
  return alert;
}

}  // namespace qb
