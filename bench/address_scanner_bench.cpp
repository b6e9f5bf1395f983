// Address discovery cost against the amount of output the server prints before its address:
// the incremental path (chunk decoder + scanner, constant cost per byte) against the literal
// re-search (append each decoded chunk to all the text so far, search all of it again).
//
// Prints one table; run by hand: build/bench/address_scanner_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "host/utf8.h"
#include "server/address_scanner.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 64 * 1024;  // one pipe's worth, the most one read returns
constexpr size_t kMB = 1024 * 1024;
const std::string kAddress = "http://127.0.0.1:43117/Zq8_k-3vT0aL/";

// Realistic output: request log lines, with "http" and "127.0.0.1" in them but no address, and
// some non-ASCII text.
std::string outputChunk() {
  const std::string lines[] = {
      "127.0.0.1 - - [16/Dec/2026 15:31:26] \"GET /static/app.js HTTP/1.1\" 200 -\n",
      "warning: http://example.invalid/ is not reachable, retrying in 1 s\n",
      "indexed 4096 files in projects/caf\xC3\xA9 (\xE2\x82\xAC 12.5) http://127.0.0.1 only\n",
  };
  std::string chunk;
  for (size_t i = 0; chunk.size() < kChunk; ++i) chunk += lines[i % 3];
  chunk.resize(kChunk - 7);  // cut lines (and so characters) at chunk edges like a real read
  return chunk;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The incremental path over `before` bytes of output, then the chunk with the address.
double incremental(size_t before) {
  const std::string chunk = outputChunk();
  const std::string last = "serving on " + kAddress + "\n";
  const auto start = Clock::now();
  qb::Utf8ChunkDecoder decoder;
  qb::AddressScanner scanner;
  for (size_t fed = 0; fed < before; fed += chunk.size()) {
    if (auto text = decoder.decode(chunk)) scanner.feed(*text);
  }
  if (auto text = decoder.decode(last)) scanner.feed(*text);
  const double elapsed = seconds(Clock::now() - start);
  if (scanner.match() != kAddress) std::fprintf(stderr, "incremental: wrong match\n");
  return elapsed;
}

// The literal re-search; `search` finds the first match in the whole text so far.
template <typename Search>
double research(size_t before, Search search) {
  const std::string chunk = outputChunk();
  const std::string last = "serving on " + kAddress + "\n";
  const auto start = Clock::now();
  qb::Utf8ChunkDecoder decoder;
  std::string pending;
  std::optional<std::string> found;
  auto take = [&](const std::string& bytes) {
    if (auto text = decoder.decode(bytes)) {
      pending += *text;
      found = search(pending);
    }
  };
  for (size_t fed = 0; fed < before && !found; fed += chunk.size()) take(chunk);
  if (!found) take(last);
  const double elapsed = seconds(Clock::now() - start);
  if (found != kAddress) std::fprintf(stderr, "re-search: wrong match\n");
  return elapsed;
}

const std::regex& pattern() {
  static const std::regex regex("http://127\\.0\\.0\\.1:[0-9]+/[A-Za-z0-9_\\-]+/");
  return regex;
}

std::optional<std::string> regexSearch(const std::string& text) {
  if (std::smatch m; std::regex_search(text, m, pattern())) return m.str();
  return std::nullopt;
}

// A re-search as fast as a whole-text search can be: find the fixed prefix, then check the rest.
std::optional<std::string> prefixSearch(const std::string& text) {
  return qb::AddressScanner::firstMatchIn(text);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  std::printf("address discovery: %zu KiB chunks, address after N MB of output\n", kChunk / 1024);
  std::printf("%8s  %14s  %18s  %8s  %18s  %8s\n", "output", "incremental", "re-search (regex)",
              "ratio", "re-search (scan)", "ratio");

  // Throughput of one whole-text regex search, to project re-search runs too long to wait for.
  std::string sample;
  while (sample.size() < 4 * kMB) sample += outputChunk();
  const auto sampleStart = Clock::now();
  regexSearch(sample);
  const double regexRate = sample.size() / seconds(Clock::now() - sampleStart);

  for (size_t mb : {1, 16, 256}) {
    const size_t before = mb * kMB;
    std::vector<double> runs;
    for (int i = 0; i < (mb >= 256 ? 1 : 5); ++i) runs.push_back(incremental(before));
    const double inc = median(runs);
    const double incRate = (before + 64) / inc / kMB;

    char regexText[64] = "-";
    char regexRatio[32] = "-";
    char scanText[64] = "-";
    char scanRatio[32] = "-";
    if (mb <= 16) {
      double regexTime;
      const char* projected = "";
      if (mb == 1) {
        regexTime = research(before, regexSearch);
      } else {
        // Every chunk searches all the text so far: sum the lengths, at the measured rate.
        double scanned = 0;
        for (size_t text = kChunk; text <= before; text += kChunk) scanned += text;
        regexTime = scanned / regexRate;
        projected = " (proj.)";
      }
      std::snprintf(regexText, sizeof regexText, "%.3f s%s", regexTime, projected);
      std::snprintf(regexRatio, sizeof regexRatio, "%.0fx", regexTime / inc);
      const double scanTime = research(before, prefixSearch);
      std::snprintf(scanText, sizeof scanText, "%.3f s", scanTime);
      std::snprintf(scanRatio, sizeof scanRatio, "%.0fx", scanTime / inc);
    }
    std::printf("%5zu MB  %7.3f s %4.0f MB/s  %18s  %8s  %18s  %8s\n", mb, inc, incRate, regexText,
                regexRatio, scanText, scanRatio);
  }
  std::printf("regex whole-text search rate: %.1f MB/s\n", regexRate / kMB);
  return 0;
}
