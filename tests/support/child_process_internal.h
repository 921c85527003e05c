// tests/support/child_process_internal.h
//
// What the portable part of child_process.cpp asks of the system's part
// (posix/child_process.cpp, win32/child_process.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace rovodaro_test {
namespace child_detail {

// The environment variables by which a child knows its parent.
constexpr char kChildVariable[] = "ROVODARO_TEST_CHILD";
constexpr char kChannelVariable[] = "ROVODARO_TEST_CHANNEL";
// Marks the start of the child's own arguments on its command line.
constexpr char kArgumentsMarker[] = "--rovodaro_child_arguments";

// This process's command line, as UTF-8 arguments (argv[0] first).
std::vector<std::string> OwnCommandLine();

// Writes `data` to the channel named by kChannelVariable. False on failure.
bool WriteChannel(const std::string& channel, const char* data, size_t size);

// The arguments after the program name that every child gets.
std::vector<std::string> ChildCommandLine(const std::string& filter,
                                          const std::vector<std::string>& arguments);

}  // namespace child_detail
}  // namespace rovodaro_test
