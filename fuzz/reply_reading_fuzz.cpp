// Reading a control reply from any bytes: never a crash, only a JSON object is a reply, and the
// "busy" reading and the close question agree with plain reference readings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "control/control_reply.h"

namespace {

using nlohmann::json;

[[noreturn]] void fail(const char* what, const std::string& body) {
  std::fprintf(stderr, "%s for body: %s\n", what, body.c_str());
  std::abort();
}

// White space spelt out as UTF-8: the ASCII blanks and line breaks, NEL, and Unicode's space
// separators and line and paragraph separators.
bool startsWithWhiteSpace(std::string_view s, std::size_t* length) {
  static const char* const kSpaces[] = {" ",
                                        "\t",
                                        "\n",
                                        "\v",
                                        "\f",
                                        "\r",
                                        "\xC2\x85",
                                        "\xC2\xA0",
                                        "\xE1\x9A\x80",
                                        "\xE2\x80\x80",
                                        "\xE2\x80\x81",
                                        "\xE2\x80\x82",
                                        "\xE2\x80\x83",
                                        "\xE2\x80\x84",
                                        "\xE2\x80\x85",
                                        "\xE2\x80\x86",
                                        "\xE2\x80\x87",
                                        "\xE2\x80\x88",
                                        "\xE2\x80\x89",
                                        "\xE2\x80\x8A",
                                        "\xE2\x80\xA8",
                                        "\xE2\x80\xA9",
                                        "\xE2\x80\xAF",
                                        "\xE2\x81\x9F",
                                        "\xE3\x80\x80"};
  for (const char* space : kSpaces) {
    if (s.substr(0, std::string_view(space).size()) == space) {
      *length = std::string_view(space).size();
      return true;
    }
  }
  return false;
}

bool referenceBusyString(std::string_view s) {
  std::size_t length = 0;
  while (startsWithWhiteSpace(s, &length)) s.remove_prefix(length);
  if (s.empty()) return false;
  if (std::string_view("YyTt").find(s[0]) != std::string_view::npos) return true;
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  while (i < s.size() && s[i] == '0') ++i;
  return i < s.size() && s[i] >= '1' && s[i] <= '9';
}

bool referenceBusy(const json& reply) {
  if (!reply.contains("busy")) return false;
  const json& busy = reply["busy"];
  if (busy.is_boolean()) return busy.get<bool>();
  if (busy.is_number_float()) return busy.get<double>() != 0;
  if (busy.is_number()) return busy.dump() != "0";
  if (busy.is_string()) return referenceBusyString(busy.get<std::string>());
  return false;
}

void check(const std::string& body) {
  const qb::Reply reply = qb::replyFromBody(body);
  const json parsed = json::parse(body, nullptr, false);
  if (reply.has_value() != (!parsed.is_discarded() && parsed.is_object())) {
    fail("reply presence", body);
  }
  if (reply && *reply != parsed) fail("reply content", body);
  const bool busy = qb::replySaysBusy(reply);
  if (busy != (reply && referenceBusy(*reply))) fail("busy reading", body);
  if (!reply) return;

  const auto alert = qb::closeQuestion(*reply);
  const json& r = *reply;
  const bool question = r.contains("question") && r["question"].is_string() &&
                        !r["question"].get<std::string>().empty();
  if (alert.messageText !=
      (question ? r["question"].get<std::string>() : "Stop and close? Your work is kept.")) {
    fail("question", body);
  }
  const bool project =
      r.contains("project") && r["project"].is_string() && !r["project"].get<std::string>().empty();
  if (alert.informativeText !=
      (project ? "quillbay is still working on " + r["project"].get<std::string>() + "."
               : "quillbay is still working.")) {
    fail("project", body);
  }
  if (alert.buttons.size() != 2) fail("buttons", body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The bytes as a whole body, and as the value of each member the host reads, so values of
  // every JSON type are tried without the fuzzer first having to find the object around them.
  check(input);
  check("{\"busy\":" + input + "}");
  check("{\"busy\":true,\"question\":" + input + ",\"project\":" + input + "}");
  return 0;
}
