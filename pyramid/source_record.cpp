/*
 * Ties a pyramid folder to the source it was made from, through a small text record. A record is
 * taken from stat, turned to text and written; reading runs the other way through a strict parser,
 * so a damaged file counts as no record. To tell whether a folder belongs to another source, the
 * recorded path is compared first and the file's identity second. Both paths must have gone
 * through the same normalisation for the first test to work.
 */
#include "pyramid/source_record.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/path.h"
#include "pyramid/level_format.h"

namespace bmp2pyr {
namespace {

constexpr std::string_view kFirstLine = "bmp2pyr source 1";

// Far more than any path the system takes.
constexpr off_t kMaxRecordBytes = 64 * 1024;

// An LF inside a path would end its line early in TakeLine. The backslash is doubled too, or a
// path holding a real backslash before an 'n' would read back with an LF.
std::string Escaped(std::string_view path) {
  std::string text;
  for (char c : path) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text;
}

std::optional<std::string> Unescaped(std::string_view text) {
  std::string path;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      path += text[i];
    } else if (i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == 'n')) {
      // The increment consumes the escaped character as well, so two backslashes and an 'n' give
      // one backslash and an 'n', not an LF.
      path += text[++i] == 'n' ? '\n' : '\\';
    } else {
      return std::nullopt;
    }
  }
  return path;
}

// Takes "<key> <value>\n" off the front of `text`; the value, or nothing.
std::optional<std::string_view> TakeLine(std::string_view& text, std::string_view key) {
  const size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(0, end);
  // The length test guards the index after it. The space test refuses a longer key: "sizes 5" is
  // no "size" line. "size " passes with an empty value, which Number refuses.
  if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ' ') {
    return std::nullopt;
  }
  text.remove_prefix(end + 1);
  return line.substr(key.size() + 1);
}

// Decimal digits (a '-' first where negatives are allowed) that fit in T;
// no '+', no spaces, no leading zero.
template <typename T>
std::optional<T> Number(std::string_view digits) {
  const std::string_view magnitude = digits.starts_with('-') ? digits.substr(1) : digits;
  // "0" passes, while "", "-", "007" and "-0" are refused, so that a number has a single spelling.
  if (magnitude.empty() || (magnitude[0] == '0' && digits.size() > 1)) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character it can't use, so "12x" parses as 12 and only the end
  // test refuses it. A value too large for T sets ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

SourceRecord RecordOfSource(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    throw Error(path, std::string("cannot examine: ") + std::strerror(errno));
  }
  SourceRecord record;
  record.path = std::filesystem::path(MakeAbsolute(path)).lexically_normal().string();
  record.size = static_cast<uint64_t>(st.st_size);
  // Widened before multiplying, so the product is 64-bit. Before the epoch the nanoseconds still
  // count forward: -1 s and 500000000 ns give -500000000.
  record.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return record;
}

std::string SourceRecordText(const SourceRecord& record) {
  return std::string(kFirstLine) + "\nsize " + std::to_string(record.size) + "\nmtime-ns " +
         std::to_string(record.mtimeNs) + "\npath " + Escaped(record.path) + "\n";
}

std::optional<SourceRecord> ParseSourceRecord(std::string_view text) {
  if (!text.starts_with(kFirstLine) || text.substr(kFirstLine.size(), 1) != "\n") {
    return std::nullopt;
  }
  text.remove_prefix(kFirstLine.size() + 1);
  const auto size = TakeLine(text, "size");
  // Each line is taken only once the one before it was found, which fixes their order.
  const auto mtime = size ? TakeLine(text, "mtime-ns") : std::nullopt;
  const auto path = mtime ? TakeLine(text, "path") : std::nullopt;
  if (!path || !text.empty()) return std::nullopt;
  SourceRecord record;
  const auto bytes = Number<uint64_t>(*size);
  const auto ns = Number<int64_t>(*mtime);
  const auto unescaped = Unescaped(*path);
  // The test of bytes must come first: it rules out an empty size, whose first character is read
  // next.
  if (!bytes || (*size)[0] == '-' || !ns || !unescaped || !unescaped->starts_with('/')) {
    return std::nullopt;
  }
  record.size = *bytes;
  record.mtimeNs = *ns;
  record.path = *unescaped;
  return record;
}

void WriteSourceRecord(WritableFile& out, const SourceRecord& record) {
  const std::string text = SourceRecordText(record);
  out.WriteAll({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::optional<SourceRecord> ReadSourceRecord(const std::string& folder) {
  const std::string path = PathIn(folder, kSourceRecordName);
  struct stat st;
  // lstat doesn't follow a symbolic link, so a link under this name counts as no record. The size
  // is tested before the whole file is read into memory.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxRecordBytes) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  if (!TryReadWholeFile(path, bytes)) return std::nullopt;
  return ParseSourceRecord({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::optional<std::string> OtherRecordedSource(const std::string& folder,
                                               const std::string& source_path) {
  const std::optional<SourceRecord> recorded = ReadSourceRecord(folder);
  if (!recorded) return std::nullopt;
  return OtherSourceThan(*recorded, source_path);
}

std::optional<std::string> OtherSourceThan(const SourceRecord& recorded,
                                           const std::string& source_path) {
  const std::string source =
      std::filesystem::path(MakeAbsolute(source_path)).lexically_normal().string();
  if (recorded.path == source) return std::nullopt;
  // Another spelling of the same file (a link, a folder reached another way).
  struct stat a, b;
  // Inode numbers are unique only within a device, so both are compared. If either file is gone,
  // the paths alone decide and the sources count as different.
  if (::stat(recorded.path.c_str(), &a) == 0 && ::stat(source.c_str(), &b) == 0 &&
      a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    return std::nullopt;
  }
  return recorded.path;
}

// The base is initialised before the member, so the message is built before other_source is moved
// from.
OtherSourceError::OtherSourceError(const std::string& folder, std::string other_source)
    : Error(folder, "holds the pyramid of " + Printable(other_source)),
      other_source_(std::move(other_source)) {}

}  // namespace bmp2pyr
