/*
 * Replays the configuration lookup over a byte array, to be compared with the real one. Lines
 * splits the bytes into header and entry lines in turn, each with its own length limit. Lookup
 * takes those lines in pairs, cuts the fields at their semicolons and stops at the first record
 * that matches. The text of the client number is the only thing carried from one record to the
 * next.
 */
#include "lookup_model.h"

#include <cstring>

#include "config/ini_lookup.h"

namespace lookup_model {

namespace {

constexpr std::uint8_t kLineFeed = '\n';
constexpr std::uint8_t kCarriageReturn = '\r';
constexpr std::uint8_t kEndOfText = 0x1A;

// The text of a line as C functions see it: up to its first zero byte.
std::string TextOf(const std::string& line) { return line.substr(0, line.find('\0')); }

// Position of the n-th c; of the last one when there are fewer; -1 for none.
int FindNth(const std::string& text, char c, int n) {
  int found = -1;
  int seen = 0;
  for (std::size_t i = 0; i < text.size() && seen < n; ++i) {
    if (text[i] == c) {
      found = static_cast<int>(i);
      ++seen;
    }
  }
  return found;
}

// len characters from start (len 0: to the end), at most outSize - 1; a
// negative start or len copies nothing and leaves out as it was.
void Copy(const std::string& text, int start, int len, std::size_t outSize, std::string& out) {
  if (start < 0 || len < 0) {
    return;
  }
  const std::size_t from = std::min(static_cast<std::size_t>(start), text.size());
  std::size_t count = text.size() - from;
  if (len > 0 && static_cast<std::size_t>(len) < count) {
    count = static_cast<std::size_t>(len);
  }
  out = text.substr(from, std::min(count, outSize - 1));
}

}  // namespace

std::vector<std::string> Lines(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines;
  std::size_t position = 0;
  bool ended = false;
  for (bool header = true;; header = !header) {
    // A line that fills its room ends there without a line feed, and the rest of it is read as the
    // next line, of the other kind.
    const std::size_t room = header ? valkoris::kHeaderLineRoom : valkoris::kEntryLineRoom;
    std::string line;
    while (line.size() < room && !ended) {
      // The end mark is not stored. Characters read before it still form a line; the next pass
      // then finds an empty one and returns.
      if (position >= size || data[position] == kEndOfText) {
        ended = true;
        break;
      }
      const std::uint8_t byte = data[position++];
      // Just the CR directly before the line feed goes: "a\r\r\n" becomes "a\r\n". A CR as the
      // last byte stays.
      if (byte == kCarriageReturn && position < size && data[position] == kLineFeed) {
        continue;
      }
      line += static_cast<char>(byte);
      if (byte == kLineFeed) {
        break;
      }
    }
    if (line.empty()) {
      return lines;
    }
    lines.push_back(line);
  }
}

Result Lookup(const std::vector<std::string>& lines, const char* section, const char* key,
              std::int32_t mandant) {
  // Kept outside the loop because Copy leaves it alone when an entry has no semicolon: such an
  // entry is parsed with the number text of the record before it.
  std::string clientNumberText;
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
    const std::string header = TextOf(lines[i]);
    const std::string entry = TextOf(lines[i + 1]);
    Result r{false, "", "", "", 0};

    const int p1 = FindNth(header, ';', 1);
    const int p2 = FindNth(header, ';', 2);
    // "A;B;C" gives p1 = 1 and p2 = 3, so one character from 2: "B". With a single semicolon p2
    // equals p1, the length is -1 and the section stays empty. "A;;C" gives length 0, which copies
    // to the end: ";C".
    Copy(header, p1 + 1, p2 - p1 - 1, valkoris::kFieldBytes, r.section);

    const int q1 = FindNth(entry, ';', 1);
    Copy(entry, 0, q1, valkoris::kClientNumberBytes, clientNumberText);
    r.mandant = valkoris::ParseClientNumber(clientNumberText.c_str());
    const int q2 = FindNth(entry, ';', 2);
    Copy(entry, q1 + 1, q2 - q1 - 1, valkoris::kFieldBytes, r.key);
    if (q1 < 0) {
      // Without a semicolon the whole entry is the value, line feed included; the other branch
      // stops before the line feed unless nothing precedes it.
      Copy(entry, 0, 0, valkoris::kFieldBytes, r.storedValue);
    } else {
      const int lineFeed = FindNth(entry, '\n', 1);
      Copy(entry, q2 + 1, lineFeed < 0 ? 0 : lineFeed - q2 - 1, valkoris::kFieldBytes,
           r.storedValue);
    }
    // One match of the three is enough, and an empty section or key argument matches a field that
    // was left empty.
    if (r.section == section || r.key == key || r.mandant == mandant) {
      r.accepted = true;
      return r;
    }
  }
  return Result{false, "", "", "", 0};
}

}  // namespace lookup_model
