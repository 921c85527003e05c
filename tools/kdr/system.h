// tools/kdr/system.h
//
// What kdr asks of the system besides the library: its command line as
// UTF-8, its standard streams as handles of the platform layer, and a look
// at a file before it is opened. POSIX systems (posix/system.cpp) and
// Windows (win32/system.cpp) have one each; paths are UTF-8 on both.
#pragma once

#include <string>
#include <vector>

#include "rovodaro/platform_types.h"

namespace kdr {

// The arguments after the program name, in UTF-8. POSIX systems: argv as
// it is. Windows: the UTF-16 command line (argv holds the ANSI code page's
// form, which loses what that page lacks).
std::vector<std::string> CommandLine(int argc, char** argv);

// Makes the standard streams carry bytes as they are: key files pass
// through pipes. Windows: binary mode (no CR before LF, no end at ^Z), and
// UTF-8 for a console while kdr runs. POSIX systems: nothing to do.
void PrepareStandardStreams();

// Standard input and output as handles for TFileStream.
HANDLE StandardInput();
HANDLE StandardOutput();

struct FileStatus {
  bool directory = false;
  bool regular = false;  // a file of data (not a folder, device, FIFO)
  unsigned long long size = 0;
};

// What is at `path`: 0, or the errno value of the failure (ENOENT when
// nothing is there).
int StatusOf(const std::string& path, FileStatus& status);

// 0 when this process may read the file at `path` (with `write`: write
// it), else the errno value that says why not. Windows: a file with the
// read-only attribute refuses writing (EACCES).
int AccessOf(const std::string& path, bool write);

}  // namespace kdr
