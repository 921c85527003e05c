// tools/kdr/common.cpp
#include "tools/kdr/common.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

#include "rovodaro/code_page.h"

namespace kdr {

// Gives the commands their shared text conversions, quoting, stderr messages and option wiring.
// Text crosses between UTF-8 and UTF-16 through the vel_text functions. Quote and Printable share
// one escaping routine, while ShellQuote follows the separate rules of a shell. The option helpers
// bind flags to variables the caller owns, so those variables must live until the command line has
// been parsed.
std::u16string ToUtf16(const std::string& text) { return vel_text::Utf8ToUtf16(text); }

// A null pointer gives an empty string, and the length is taken only from a real one.
std::string ToUtf8(const char16_t* text) {
  return text ? vel_text::Utf16ToUtf8(text, vel_text::u16len(text)) : std::string();
}
std::string ToUtf8(const CVelStringT& text) {
  return vel_text::Utf16ToUtf8(text.c_str(), static_cast<size_t>(text.GetLength()));
}
std::string ToUtf8(const std::u16string& text) { return vel_text::Utf16ToUtf8(text); }

CVelStringT ToVel(const std::u16string& text) {
  return CVelStringT(text.c_str(), static_cast<int>(text.size()), vel_text::cpUnicode);
}
std::u16string FromVel(const CVelStringT& text) {
  return std::u16string(text.c_str(), static_cast<size_t>(text.GetLength()));
}

namespace {

// Bytes are read as unsigned char: as negative chars, those from 0x80 up would pass the c < 0x20
// test and UTF-8 sequences would be escaped.
void AppendEscaped(std::string& out, const std::string& text, bool quoteChars) {
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // With quoteChars false a backslash stays single, so that output is for reading and cannot be
    // decoded without ambiguity.
    if (quoteChars && (c == '"' || c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      // An escape takes four characters and the terminator: 0x1b becomes \x1b.
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);  // UTF-8 sequences pass unchanged
    }
  }
}

}  // namespace

std::string Quote(const std::string& text) {
  std::string out = "\"";
  AppendEscaped(out, text, true);
  out += '"';
  return out;
}

std::string Printable(const std::string& text) {
  std::string out;
  AppendEscaped(out, text, false);
  return out;
}

std::string ShellQuote(const std::string& word) {
  static const char kPlain[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=.,/:@%";
  // An empty word must still be quoted, or the shell would see no argument at all.
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) return word;
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string Hex(unsigned long value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%lx", value);
  return buffer;
}

void Note(const std::string& message) {
  std::cout.flush();
  std::cerr << "kdr: note: " << message << '\n';
}

void Warning(const std::string& message) {
  std::cout.flush();
  std::cerr << "kdr: warning: " << message << '\n';
}

void AddInstanceOption(CLI::App& sub, long long& instance) {
  sub.add_option("--instance,-i", instance,
                 "The instance of the value's key by total index (instead of NAME[N] in PATH)")
      ->check(CLI::NonNegativeNumber);
}

void AddFormFlags(CLI::App& sub, bool& text, bool& binary, const std::string& keeps) {
  // In CLI11 an exclusion holds both ways, so declaring it on one flag of the pair rejects them in
  // either order.
  CLI::Option* textFlag = sub.add_flag("--text", text, "Write the text form (default: " + keeps + ")");
  sub.add_flag("--binary", binary, "Write the binary form (default: " + keeps + ")")->excludes(textFlag);
}

void AddOutputFormOptions(CLI::App& sub, OutputForm& form, const std::string& keeps) {
  AddFormFlags(sub, form.text, form.binary, keeps);
  CLI::Option* ansi =
      sub.add_flag("--ansi", form.ansi, "8-bit ANSI characters, version 0x100 (default: " + keeps + ")");
  sub.add_flag("--utf16", form.utf16, "UTF-16, version 0x200 (default: " + keeps + ")")->excludes(ansi);
}

void AddKeyOrValueFlags(CLI::App& sub, bool& key, bool& value) {
  CLI::Option* keyFlag = sub.add_flag("--key", key, "PATH names a key (when a value has the same name)");
  sub.add_flag("--value", value, "PATH names a value (when a key has the same name)")->excludes(keyFlag);
}

}  // namespace kdr
