// Child processes on POSIX systems: posix_spawn of /proc/self/exe, a pipe on
// descriptor 3 of the child for its lines.

#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "support/child_process_internal.h"

// Starts the running program again as a child and follows it to its end. Start builds the
// arguments and environment, hands the child the write end of a pipe and keeps the read end, from
// which ReadSome draws. A positive pid stands for a child not yet collected: Start refuses while
// there is one, Kill needs one, and Wait resets it. The channel outlives the pid, so lines sent
// before the child ended can still be read after Wait.
extern char** environ;

namespace rovodaro_test {

using namespace child_detail;

struct ChildProcess::Platform {
  pid_t pid = -1;
  int channel = -1;  // the read end of the child's pipe
};

namespace {

// The descriptor the child finds its channel on.
constexpr int kChildChannelFd = 3;

bool WriteFully(int fd, const char* data, size_t size) {
  // A write may take only part of the data, so the loop goes on with the rest.
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ChildProcess::ChildProcess() : m_platform(new Platform) {}

ChildProcess::~ChildProcess() {
  if (Running()) {
    Kill();
    // Killing alone leaves the ended process in the system's table until it is waited for.
    Wait();
  }
  if (m_platform->channel >= 0) close(m_platform->channel);
  delete m_platform;
}

bool ChildProcess::Start(const std::string& filter, const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, std::string>>& environment) {
  if (Running()) return false;
  // Closing the old channel and clearing m_pending keeps an earlier child's unread lines out of
  // the new child's.
  if (m_platform->channel >= 0) close(m_platform->channel);
  m_platform->channel = -1;
  m_pending.clear();
  m_exit = ChildExit();

  char self[4096];
  // readlink adds no terminating zero, so one byte of the buffer is kept for it.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return false;
  self[length] = 0;

  std::vector<std::string> args = {self};
  for (const std::string& a : ChildCommandLine(filter, arguments)) args.push_back(a);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must not grow from here on: a reallocation
  // would leave them dangling.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  // The parent's environment, less what a child must not share (the
  // parent's test report file), with the child's own variables.
  std::vector<std::pair<std::string, std::string>> added = environment;
  added.emplace_back(kChildVariable, "1");
  added.emplace_back(kChannelVariable, std::to_string(kChildChannelFd));
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // For "A=b=c" the name is "A", as the first "=" ends it.
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = name == "GTEST_OUTPUT";
    for (const auto& a : added) replaced = replaced || a.first == name;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& a : added) env.push_back(a.first + "=" + a.second);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
  // dup2 onto itself would keep close-on-exec: the write end must not
  // already be descriptor 3.
  if (pipeEnds[1] == kChildChannelFd) {
    // Takes the lowest free descriptor from 4 up, still close-on-exec.
    const int moved = fcntl(pipeEnds[1], F_DUPFD_CLOEXEC, kChildChannelFd + 1);
    close(pipeEnds[1]);
    if (moved < 0) {
      close(pipeEnds[0]);
      return false;
    }
    pipeEnds[1] = moved;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 lacks close-on-exec, so descriptor 3 stays open in the new program while
  // the original is closed.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], kChildChannelFd);
  // Descriptors the parent opened without close-on-exec stay its own: a
  // shared open file would share its locks with the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, kChildChannelFd + 1);
  pid_t pid;
  const int error = posix_spawn(&pid, self, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end: a pipe reports its end only when no writer is left, and
  // ReadLine would otherwise wait forever after the child is gone.
  close(pipeEnds[1]);
  if (error != 0) {
    close(pipeEnds[0]);
    return false;
  }
  m_platform->pid = pid;
  m_platform->channel = pipeEnds[0];
  m_exit.started = true;
  return true;
}

long ChildProcess::ReadSome(char* buffer, size_t size) {
  if (m_platform->channel < 0) return -1;
  for (;;) {
    const ssize_t n = read(m_platform->channel, buffer, size);
    // Zero means that the end of the channel was reached; only an interrupted read is tried again.
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool ChildProcess::Kill() {
  if (!Running()) return false;
  return kill(m_platform->pid, SIGKILL) == 0;
}

ChildExit ChildProcess::Wait() {
  if (!Running()) return m_exit;
  int status = 0;
  while (waitpid(m_platform->pid, &status, 0) < 0) {
    // When the child cannot be collected, the result keeps started true with code -1 and signal 0.
    if (errno != EINTR) {
      m_platform->pid = -1;
      return m_exit;
    }
  }
  // Once collected, the pid may be given to another process, so it must be forgotten before a
  // later Kill could use it.
  m_platform->pid = -1;
  if (WIFEXITED(status)) m_exit.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) m_exit.signal = WTERMSIG(status);
  return m_exit;
}

// Does not ask the system: a child that has already ended counts as running until Wait collects
// it.
bool ChildProcess::Running() const { return m_platform->pid > 0; }

[[noreturn]] void KillThisProcess() {
  kill(getpid(), SIGKILL);
  // Keeps the promise not to return, should the signal not take effect before kill comes back.
  for (;;) pause();
}

namespace child_detail {

std::vector<std::string> OwnCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    // Every argument ends with a zero byte, so "a\0\0b\0" gives "a", "" and "b", and empty
    // arguments survive.
    if (all[i] == 0) {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

bool WriteChannel(const std::string& channel, const char* data, size_t size) {
  // On POSIX systems the channel's name is the descriptor number in decimal, as Start wrote it.
  return WriteFully(std::atoi(channel.c_str()), data, size);
}

}  // namespace child_detail
}  // namespace rovodaro_test
