// tools/kdr/common.h
//
// What every command of kdr shares: exit codes, the error that a command
// throws to end with a message, the wiring of a subcommand, and the
// conversions between the command line's UTF-8 and the library's UTF-16.
//
//   Command setup_show(CLI::App& app);   // adds "show", binds its options
//   ...
//   if (show.app->parsed()) return show.run();
//
// A command reports a failure by throwing KdrError; main prints
// "kdr: <message>" on stderr and exits with its code.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "registry/rarazurorov.h"

namespace CLI {
class App;
}

namespace kdr {

// Exit codes of every command (listed in `kdr --help`).
enum ExitCode : int {
  kExitOk = 0,          // done; check: the file loads; diff: no difference
  kExitDiffer = 1,      // diff: the files differ
  kExitSuspect = 1,     // check --strict: the file loads but has warnings
  kExitNotFound = 1,    // the key, value, instance or element does not exist
  kExitUsage = 2,       // bad arguments, bad value text, a change that would lose data
  kExitBadFile = 3,     // a file is missing, not a regular file, or damaged
  kExitSaveFailed = 4,  // the result could not be written; the file is as it was
  kExitInternal = 5,    // out of memory or an unexpected failure
};

// Ends a command: `message` is printed after "kdr: ", the process exits with
// `code`. Messages name the file first ("dev.kdr: no value Device\Gain").
class KdrError : public std::runtime_error {
 public:
  KdrError(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
  int code() const { return m_code; }

 private:
  int m_code;
};

// Ends a command with a usage error: KdrError(kExitUsage, message).
[[noreturn]] inline void Usage(const std::string& message) { throw KdrError(kExitUsage, message); }

// A subcommand added to the application and the function that runs it after
// the command line has been parsed.
struct Command {
  CLI::App* app;
  std::function<int()> run;
};

Command setup_show(CLI::App& app);
Command setup_get(CLI::App& app);
Command setup_set(CLI::App& app);
Command setup_delete(CLI::App& app);
Command setup_rename(CLI::App& app);
Command setup_new(CLI::App& app);
Command setup_convert(CLI::App& app);
Command setup_check(CLI::App& app);
Command setup_diff(CLI::App& app);
Command setup_compact(CLI::App& app);
Command setup_export(CLI::App& app);
Command setup_import(CLI::App& app);
Command setup_watch(CLI::App& app);

// Options that several commands share, with one wording.
// --instance: the total index of the value's key (get, set).
void AddInstanceOption(CLI::App& sub, long long& instance);
// --key / --value: which of a key and a value of one name PATH names
// (delete, rename).
void AddKeyOrValueFlags(CLI::App& sub, bool& key, bool& value);
// --text / --binary: the form of the file that a command writes.
void AddFormFlags(CLI::App& sub, bool& text, bool& binary, const std::string& keeps);

// --text / --binary and --ansi / --utf16 of the commands that write a whole
// file from another (convert, import): what is not given stays as it was.
struct OutputForm {
  bool text = false;
  bool binary = false;
  bool ansi = false;
  bool utf16 = false;
  // The syntax and the version (0x100 ANSI, 0x200 UTF-16) to write for a
  // source of syntax `text` and encoding `unicode`.
  bool Text(bool sourceText) const { return text || (!binary && sourceText); }
  unsigned long Version(bool sourceUnicode) const { return utf16 || (!ansi && sourceUnicode) ? 0x200 : 0x100; }
};
void AddOutputFormOptions(CLI::App& sub, OutputForm& form, const std::string& keeps);

// UTF-8 (command line, terminal) <-> UTF-16 (the library). Invalid input
// becomes U+FFFD; nothing is dropped silently.
std::u16string ToUtf16(const std::string& text);
std::string ToUtf8(const char16_t* text);
std::string ToUtf8(const CVelStringT& text);
std::string ToUtf8(const std::u16string& text);
// The library's string of `text` (which may hold any unit but 0).
CVelStringT ToVel(const std::u16string& text);
std::u16string FromVel(const CVelStringT& text);

// `text` with control characters, '"' and '\' escaped, in double quotes.
std::string Quote(const std::string& text);
// `text` with control characters escaped (\n, \t, \xNN); for names.
std::string Printable(const std::string& text);

// `word` as one word for a POSIX shell: unchanged when it holds only
// characters that no shell treats specially, else in single quotes.
std::string ShellQuote(const std::string& word);

// "0x200"-style hexadecimal.
std::string Hex(unsigned long value);

// Writes a note ("kdr: note: ...") or a warning ("kdr: warning: ...") on
// stderr, after what stdout holds so far.
void Note(const std::string& message);
void Warning(const std::string& message);

}  // namespace kdr
