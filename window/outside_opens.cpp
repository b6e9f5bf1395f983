#include "window/outside_opens.h"

#include <cctype>
#include <optional>

namespace qb {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A field name as the mail program reads it: percent-decoded, lower-case.
std::string fieldName(std::string_view field) {
  std::string_view name = field.substr(0, field.find('='));
  std::string decoded;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '%' && i + 2 < name.size() && hexValue(name[i + 1]) >= 0 &&
        hexValue(name[i + 2]) >= 0) {
      c = static_cast<char>(hexValue(name[i + 1]) * 16 + hexValue(name[i + 2]));
      i += 2;
    }
    decoded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return decoded;
}

bool isAttachmentField(std::string_view field) {
  std::string name = fieldName(field);
  // Surrounding blanks do not stop some mail programs from reading the field.
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
  std::size_t start = 0;
  while (start < name.size() && std::isspace(static_cast<unsigned char>(name[start]))) ++start;
  name.erase(0, start);
  return name == "attach" || name == "attachment";
}

bool startsWithMailto(std::string_view url) {
  constexpr std::string_view kScheme = "mailto:";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

std::string withoutMailtoAttachments(std::string_view url) {
  std::size_t question = url.find('?');
  if (!startsWithMailto(url) || question == std::string_view::npos) return std::string(url);
  std::size_t hash = url.find('#', question);
  std::string_view query = url.substr(
      question + 1, hash == std::string_view::npos ? std::string_view::npos : hash - question - 1);
  std::string kept;
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view field = query.substr(0, amp);
    if (!field.empty() && !isAttachmentField(field)) {
      if (!kept.empty()) kept += '&';
      kept += field;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  std::string result(url.substr(0, question));
  if (!kept.empty()) result += "?" + kept;
  if (hash != std::string_view::npos) result += url.substr(hash);
  return result;
}

bool OpenLimiter::admit(const std::string& url) {
  const auto now = clock_();
  while (!recentOpens_.empty() && now - recentOpens_.front() >= kRateWindow) {
    recentOpens_.pop_front();
  }
  for (auto it = lastOpened_.begin(); it != lastOpened_.end();) {
    it = now - it->second >= kRepeatWindow ? lastOpened_.erase(it) : std::next(it);
  }
  if (lastOpened_.count(url)) return false;
  if (recentOpens_.size() >= kOpensPerRateWindow) return false;
  lastOpened_[url] = now;
  recentOpens_.push_back(now);
  return true;
}

}  // namespace qb
