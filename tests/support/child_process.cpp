// Child processes: what does not depend on the system.

#include "support/child_process.h"

#include <cstdlib>

#include "support/child_process_internal.h"

namespace rovodaro_test {

using namespace child_detail;

// Passes arguments from a parent test process to its child and lines back, on top of the reads and
// writes that the system's part supplies. The parent puts a marker after the GoogleTest flags; the
// child looks for it in its own command line and takes what follows as its arguments. SendToParent
// ends each line with a newline, and ReadLine cuts the stream there again.
std::string ChildExit::Describe() const {
  if (!started) return "not started";
  if (signal != 0) return "signal " + std::to_string(signal);
  return "exit " + std::to_string(code);
}

bool ChildProcess::ReadLine(std::string& line) {
  for (;;) {
    // Bytes left from an earlier read come first, as one read can bring several lines: "a\nb\nc"
    // serves two calls, and "c" stays pending until its newline arrives.
    const size_t end = m_pending.find('\n');
    if (end != std::string::npos) {
      line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      return true;
    }
    char buffer[512];
    const long n = ReadSome(buffer, sizeof buffer);
    // An unfinished last line is not returned; it stays in m_pending.
    if (n <= 0) return false;
    m_pending.append(buffer, static_cast<size_t>(n));
  }
}

bool IsChildProcess() {
  const char* value = std::getenv(kChildVariable);
  return value && *value;
}

std::vector<std::string> ChildArguments() {
  if (!IsChildProcess()) return {};
  const std::vector<std::string> all = OwnCommandLine();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == kArgumentsMarker) return std::vector<std::string>(all.begin() + i + 1, all.end());
  return {};
}

bool SendToParent(const std::string& line) {
  const char* channel = std::getenv(kChannelVariable);
  if (!channel || !*channel) return false;
  const std::string text = line + "\n";
  return WriteChannel(channel, text.data(), text.size());
}

namespace child_detail {

std::vector<std::string> ChildCommandLine(const std::string& filter,
                                          const std::vector<std::string>& arguments) {
  std::vector<std::string> line = {"--gtest_filter=" + filter, "--gtest_also_run_disabled_tests",
                                   "--gtest_brief=1", kArgumentsMarker};
  line.insert(line.end(), arguments.begin(), arguments.end());
  return line;
}

}  // namespace child_detail
}  // namespace rovodaro_test
