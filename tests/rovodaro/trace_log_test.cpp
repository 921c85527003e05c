// The trace log: the formatter and the installable sink.

#include "rovodaro/trace_log.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using vel_logging::VEL_TRACE_ALWAYS;

// Collects the lines while it lives; the default sink returns afterwards.
class TraceCapture {
 public:
  TraceCapture() { vel_logging::SetTraceSink(&TraceCapture::Receive, this); }
  ~TraceCapture() { vel_logging::SetTraceSink(nullptr, nullptr); }
  const std::vector<std::u16string>& lines() const { return m_lines; }

 private:
  static void Receive(const char16_t* line, void* context) {
    static_cast<TraceCapture*>(context)->m_lines.emplace_back(line);
  }
  std::vector<std::u16string> m_lines;
};

TEST(TraceLog, FormatsEachDirective) {
  TraceCapture capture;
  VEL_TRACE_ALWAYS(u"init rarazurorov.dll");
  VEL_TRACE_ALWAYS(u"%s=%d", u"Gain", -42);
  VEL_TRACE_ALWAYS(u"%d %d %d", 0, INT_MIN, INT_MAX);
  VEL_TRACE_ALWAYS(u"%u %u", 0u, UINT_MAX);
  VEL_TRACE_ALWAYS(u"%x %x %x", 0u, 0xdeadbeefu, 255u);
  VEL_TRACE_ALWAYS(u"100%% of %s", static_cast<const char16_t*>(nullptr));
  VEL_TRACE_ALWAYS(u"%q stays, and so does a final %");
  VEL_TRACE_ALWAYS(u"\u00e9\u20ac %s", u"\U0001F600");
  const std::vector<std::u16string> expected = {
      u"init rarazurorov.dll",
      u"Gain=-42",
      u"0 -2147483648 2147483647",
      u"0 4294967295",
      u"0 deadbeef ff",
      u"100% of (null)",
      u"%q stays, and so does a final %",
      u"\u00e9\u20ac \U0001F600",
  };
  EXPECT_EQ(expected, capture.lines());
}

TEST(TraceLog, SinkCanBeReplacedAndRemoved) {
  std::vector<std::u16string> first;
  {
    TraceCapture capture;
    VEL_TRACE_ALWAYS(u"one");
    {
      TraceCapture inner;  // the newest sink takes the lines
      VEL_TRACE_ALWAYS(u"two");
      EXPECT_EQ(std::vector<std::u16string>{u"two"}, inner.lines());
    }
    first = capture.lines();
  }
  EXPECT_EQ(std::vector<std::u16string>{u"one"}, first);
  // Back on the default sink (syslog), which must take a line quietly.
  VEL_TRACE_ALWAYS(u"to syslog: %s %d", u"\u00e9", 1);
  VEL_TRACE_ALWAYS(nullptr);
}

}  // namespace
