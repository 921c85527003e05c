// tools/kdr/health.cpp
#include "tools/kdr/health.h"

#include "rovodaro/code_page.h"
#include "tools/kdr/common.h"
#include "tools/kdr/paths.h"
#include "tools/kdr/tree.h"

namespace kdr {

namespace {

// Counts the names that the reader of a UTF-16 image asks the string
// table for: one for every key and value record, and the comment.
class CountingLookup : public TStringLookup {
 public:
  const char16_t* Lookup(const char16_t*, int) override {
    ++count;
    return nullptr;
  }
  long long count = 0;
};

long long NamesRead(const std::string& utf16Image) {
  CountingLookup lookup;
  TInImageKey key(reinterpret_cast<const unsigned char*>(utf16Image.data()), utf16Image.size(), CVelStringT(),
                  &lookup);
  return lookup.count;
}

// An ANSI text image as a UTF-16 one of the same lines, for NamesRead: the
// reader asks the string table only in UTF-16 files. Every byte becomes
// one unit; what the characters mean does not matter for counting.
std::string Widened(const std::string& ansiImage) {
  std::string wide = "\xFF\xFE";
  wide.reserve(2 + ansiImage.size() * 2);
  for (char c : ansiImage) {
    wide += c;
    wide += '\0';
  }
  return wide;
}

bool OnlyBlanks(const std::string& bytes) {
  for (char c : bytes)
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t' && c != '\0') return false;
  return true;
}

// `ascii` in an image's encoding.
std::string Encoded(const char* ascii, bool unicode) {
  std::string out;
  for (; *ascii; ++ascii) {
    out += *ascii;
    if (unicode) out += '\0';
  }
  return out;
}

TInKey::TErrorState ProbeEnd(const std::string& image, const std::string& tail, size_t& offset) {
  const std::string probe = image + tail;
  TInImageKey key(reinterpret_cast<const unsigned char*>(probe.data()), probe.size(), CVelStringT());
  offset = key.GetErrorOffset();
  return key.GetErrorState();
}

// Whether the file ends without the final terminator or without the ends
// of keys still open: the reader accepts both (a file may end after any
// whole record), which is what a file cut short looks like. The reader
// tells: it reads an end marker appended to such a file, and leaves one
// behind the end of a whole file alone. In text files a blank line is
// skipped when more follows, so there the marker is "}" twice (the first
// ends the root of a whole file; a second one read means a key was open)
// and the final empty line is looked for in the bytes.
bool LacksEnd(const std::string& image, bool text, bool unicode, size_t end) {
  size_t offset = 0;
  if (!text) {
    return ProbeEnd(image, std::string(unicode ? 2 : 1, '\0'), offset) != TInKey::esOk ||
           offset > image.size();
  }
  // A "}" line ended the root before the end (blanks after the end are no
  // more than blanks, and half a UTF-16 unit is a cut).
  if (end < image.size() && !OnlyBlanks(image.substr(end)) && image.size() - end >= (unicode ? 2u : 1u)) return false;
  const std::string read = image.substr(0, end);
  const std::string gate = Encoded("}\r\n", unicode);
  if (ProbeEnd(read, gate + gate, offset) != TInKey::esOk || offset > read.size() + gate.size()) return true;
  const std::string emptyLine = Encoded("\r\n\r\n", unicode);
  return read.size() < emptyLine.size() || read.compare(read.size() - emptyLine.size(), emptyLine.size(), emptyLine) != 0;}

// Whether `bytes` hold a multi-byte UTF-8 sequence and nothing that is not
// UTF-8: text typed in a UTF-8 editor into an ANSI file.
bool LooksLikeUtf8(const std::string& bytes) {
  bool multi = false;
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || (n == 2 && c < 0xC2) || i + n > bytes.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    multi = multi || n > 1;
    i += n;
  }
  return multi;
}

std::string Spaced(const std::string& place) { return place.empty() ? place : " " + place; }

class AnsiScan {
 public:
  explicit AnsiScan(std::vector<Finding>& out) : m_out(out) {}

  void Text(const std::u16string& text, const std::string& where) {
    for (char16_t c : text) {
      if (c == 0xFFFD) {
        Add(where, "holds U+FFFD: bytes that the ANSI code page (" + std::string(vel_text::GetAnsiCodePage()) +
                       ") does not define were replaced when it was read");
        return;
      }
      if (c >= 0x80 && c <= 0x9F) {
        static const char kDigits[] = "0123456789abcdef";
        Add(where, std::string("holds the control character U+00") + kDigits[c >> 4] + kDigits[c & 15] +
                       " (byte " + kDigits[c >> 4] + kDigits[c & 15] +
                       ", which Windows-1252 leaves undefined: is the file in another encoding?)");
        return;
      }
    }
    std::string bytes;
    bool lossy = false;
    vel_text::Utf16ToMultiByte(vel_text::cpAnsi, text.data(), text.size(), bytes, &lossy);
    if (lossy) {
      Add(where, "holds characters that the ANSI code page (" + std::string(vel_text::GetAnsiCodePage()) +
                     ") cannot write back");
    } else if (LooksLikeUtf8(bytes)) {
      Add(where, Quote(ToUtf8(text)) + " looks like UTF-8 read as ANSI (" + vel_text::GetAnsiCodePage() +
                     "); as UTF-8 it reads " + Quote(bytes));
    }
  }

  void Walk(TGenericRegistryKeyImp* node) {
    const std::string path = NodePath(node);
    if (node->GetParent()) Text(FromVel(node->Name()), "key " + path);
    for (const ValueInfo& value : ValuesOf(node)) {
      const std::string where = (path.empty() ? "" : path + "\\") + EscapeName(value.name);
      Text(FromVel(value.name), "value " + where);
      const Kind kind = KindOf(value.shape);
      if (kind != Kind::kText && kind != Kind::kList) continue;
      const long long instances = node->GetTotalKeyDim();
      for (long long t = 0; t < instances; ++t)
        for (int e = 0; e < value.dim; ++e)
          for (const std::u16string& text : ElementTexts(value.shape, ElementOf(node, value.handle, e, t)))
            Text(text, "value " + where + Spaced(ElementPlace(node, t, instances > 1, e, value.dim > 1)));
    }
    for (TGenericRegistryKeyImp* child : KeysOf(node)) Walk(child);
  }

 private:
  void Add(const std::string& where, const std::string& what) { m_out.push_back({"ansi", where + ": " + what}); }

  std::vector<Finding>& m_out;
};

}  // namespace

Health Inspect(const KeyFile& file) {
  Health health;
  const std::string& image = file.Bytes();
  const TInKey& source = file.Source();
  const bool text = source.IsTextFile(), unicode = source.IsUnicode();
  const std::string shell = ShellQuote(file.Path());
  health.size = image.size();
  const size_t end = source.GetErrorOffset();

  if (LacksEnd(image, text, unicode, end))
    health.findings.push_back({"terminator", "the file ends without its final terminator or the ends of its keys "
                                             "(was it cut short?); kdr compact " + shell + " writes it whole"});

  size_t trailing = 0;
  if (end < image.size()) {
    trailing = image.size() - end;
    if (!(text && OnlyBlanks(image.substr(end))))
      health.findings.push_back(
          {"trailing", std::to_string(trailing) + " bytes after the end of the root, from " + Position(image, end) +
                           ", are not read (the rest of a save that was cut short?); kdr compact " + shell +
                           " drops them"});
  }

  // The rewrite needs a temporary file; without one the rest still holds.
  std::string rewrite;
  bool rewritten = true;
  try {
    rewrite = WriteImage(file.Root(), FromVel(source.GetFileComment()), text, file.Version(), file.Name());
  } catch (const KdrError&) {
    rewritten = false;
  }
  health.compactSize = rewrite.size();
  if (!rewritten) {
    health.superseded = 0;
  } else if (unicode || text) {
    const long long extra = unicode ? NamesRead(image) - NamesRead(rewrite)
                                    : NamesRead(Widened(image)) - NamesRead(Widened(rewrite));
    health.superseded = extra > 0 ? extra : 0;
  } else {
    // The binary writer leaves nothing out that the reader reads: any
    // excess is records.
    health.superseded = image.size() - trailing > rewrite.size() ? -1 : 0;
  }
  const std::string words = SupersededWords(file, health);
  if (!words.empty()) health.findings.insert(health.findings.begin(), {"superseded", words});

  if (!unicode) {
    AnsiScan scan(health.findings);
    scan.Text(FromVel(source.GetFileComment()), "the comment");
    scan.Walk(file.Root().GetRegistry());
  }
  return health;
}

std::string SupersededWords(const KeyFile& file, const Health& health) {
  if (health.superseded == 0) return std::string();
  std::string words = health.superseded > 0 ? "holds " + std::to_string(health.superseded) + " superseded records"
                                            : "holds superseded records";
  return words +
         " (appended changes: later records of the same names replace or reopen them, so edits to the earlier "
         "ones have no effect); kdr compact " +
         ShellQuote(file.Path()) + " rewrites it without them (" + std::to_string(health.size) + " -> " +
         std::to_string(health.compactSize) + " bytes)";
}

}  // namespace kdr
