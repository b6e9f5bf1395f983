/*
 * Rebuilds mail links from chosen parts and limits how often URLs are let out. rebuiltMailto
 * splits the raw text at '#', '?', '&' and '=' before anything is decoded, so an encoded separator
 * cannot move a field border. Addresses are then decoded, cut, split and encoded afresh, while
 * subject and body stay in their encoded form. OpenLimiter stands apart and remembers earlier
 * opens between calls, so admit belongs once before each open.
 */
#include "window/outside_opens.h"

#include <algorithm>
#include <cctype>

namespace qb {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text, so "%4" at the end or "%zz" stays as written. "%2C"
    // gives 2 * 16 + 12 = 44, a comma. Decoding is a single pass: "%253B" becomes "%3B", not ';'.
    if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    }
    decoded.push_back(c);
  }
  return decoded;
}

std::string percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // '%', ',' and the field separators are not in this list, so inside an address they come out
    // encoded; ';' (0x3B) becomes "%3B".
    if (std::isalnum(byte) || std::string_view("-._~@!$'()*+=").find(c) != std::string_view::npos) {
      encoded.push_back(c);
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  return encoded;
}

// A kept subject or body value as it came, but with a raw ';' or '?' encoded: some mail programs
// split fields on either, and would read what follows as a field of its own (an attachment).
std::string keptValue(std::string_view value) {
  std::string kept;
  for (char c : value) {
    if (c == ';') {
      kept += "%3B";
    } else if (c == '?') {
      kept += "%3F";
    } else {
      kept.push_back(c);
    }
  }
  return kept;
}

bool holdsBlankOrControl(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// The addresses of a mailto path or of a "to", "cc" or "bcc" value, encoded again and joined with
// commas; what follows a ';', '&', '?' or '#' would reach the mail program as more fields.
std::string keptAddresses(std::string_view text) {
  std::string decoded = percentDecoded(text);
  // With no separator find_first_of gives npos, the largest size, so min keeps the whole text;
  // "a@b;c" is cut to "a@b".
  decoded.resize(std::min(decoded.size(), decoded.find_first_of(";&?#")));
  std::string kept;
  // A view into `decoded`, which must stay unchanged while the loop runs.
  std::string_view rest = decoded;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view address = rest.substr(0, comma);
    // Skipped pieces leave no stray comma: "a@b,,c@d" becomes "a@b,c@d". The result is empty when
    // no address passes.
    if (!address.empty() && !holdsBlankOrControl(address)) {
      if (!kept.empty()) kept += ',';
      kept += percentEncoded(address);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return kept;
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool startsWithMailto(std::string_view url) {
  constexpr std::string_view kScheme = "mailto:";
  return url.size() >= kScheme.size() &&
         lowerCase(std::string(url.substr(0, kScheme.size()))) == kScheme;
}

}  // namespace

std::string rebuiltMailto(std::string_view url) {
  if (!startsWithMailto(url)) return std::string(url);
  url.remove_prefix(std::string_view("mailto:").size());
  // Cut first, so a '?' inside the fragment does not start a query.
  url = url.substr(0, url.find('#'));
  std::size_t question = url.find('?');
  std::string result = "mailto:" + keptAddresses(url.substr(0, question));
  if (question == std::string_view::npos) return result;

  std::string_view query = url.substr(question + 1);
  std::string fields;
  bool haveSubject = false;
  bool haveBody = false;
  auto keep = [&](std::string_view name, std::string_view value) {
    // Chosen by what was kept, not by position: if the first field is dropped, the next one still
    // gets the '?'.
    fields += fields.empty() ? '?' : '&';
    fields += name;
    fields += '=';
    fields += value;
  };
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view field = query.substr(0, amp);
    std::size_t equals = field.find('=');
    // A field without '=' is all name, with an empty value. The decoded name is what gets written,
    // so "%53ubject" goes out as "subject".
    std::string name = lowerCase(percentDecoded(field.substr(0, equals)));
    std::string_view value =
        equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1);
    if (name == "to" || name == "cc" || name == "bcc") {
      std::string addresses = keptAddresses(value);
      if (!addresses.empty()) keep(name, addresses);
    } else if (name == "subject" && !haveSubject) {
      // Set before the check, so a dropped subject still uses up the one place and a later one is
      // not taken.
      haveSubject = true;
      // A line break in the subject would start a header of its own.
      if (percentDecoded(value).find_first_of("\r\n") == std::string::npos) {
        keep(name, keptValue(value));
      }
    } else if (name == "body" && !haveBody) {
      haveBody = true;
      keep(name, keptValue(value));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return result + fields;
}

bool OpenLimiter::admit(const std::string& url) {
  const auto now = clock_();
  // Times are appended in call order, so the oldest is in front and the loop can stop at the first
  // one still inside the window.
  while (!recentOpens_.empty() && now - recentOpens_.front() >= kRateWindow) {
    recentOpens_.pop_front();
  }
  for (auto it = lastOpened_.begin(); it != lastOpened_.end();) {
    // After this sweep an entry's mere presence means the URL was opened within the window, and
    // old URLs do not pile up.
    it = now - it->second >= kRepeatWindow ? lastOpened_.erase(it) : std::next(it);
  }
  // A refusal records nothing, so asking again does not prolong the wait: opened at 0 ms, refused
  // at 1500, the URL may pass at 2000.
  if (lastOpened_.count(url)) return false;
  if (recentOpens_.size() >= kOpensPerRateWindow) return false;
  lastOpened_[url] = now;
  recentOpens_.push_back(now);
  return true;
}

}  // namespace qb
