// tools/kdr/health.h
//
// What a key file that loads may still hold that is suspect, as `check`
// reports it (and `show` notes the first point):
//
//   superseded   records that later records of the same names replace or
//                reopen (what saves in place append): the tree reads as the
//                last of them, so edits to an earlier one have no effect,
//                and the file is larger than a rewrite
//   terminator   the file ends without its final terminator or without the
//                ends of open keys: it may have been cut short
//   trailing     bytes after the end of the root, which no reader reads
//   ansi         texts of an ANSI file that the code page does not keep
//                exactly or that look mis-encoded (U+FFFD, the control
//                characters of bytes the code page leaves undefined, UTF-8
//                read as ANSI)
//
// Everything is measured through the library: the file is read again with
// a string table that counts the names the reader asks for, and a rewrite
// of the tree (TGenRegOutFile, in the file's form) gives the size that
// `kdr compact` would reach.
#pragma once

#include <string>
#include <vector>

#include "tools/kdr/key_file.h"

namespace kdr {

struct Finding {
  std::string kind;  // "superseded", "terminator", "trailing" or "ansi"
  std::string text;  // the words after "FILE: "
};

struct Health {
  std::vector<Finding> findings;
  // Records that a rewrite merges; -1 when there are some but the form does
  // not tell how many (ANSI binary files are compared by size alone).
  long long superseded = 0;
  size_t size = 0;         // bytes of the file
  size_t compactSize = 0;  // bytes of a rewrite
};

// Inspects a file that loaded completely (error state 0).
Health Inspect(const KeyFile& file);

// "FILE holds 36 superseded records ...; kdr compact FILE ... (6541 -> 883
// bytes)", or "" when it holds none.
std::string SupersededWords(const KeyFile& file, const Health& health);

}  // namespace kdr
