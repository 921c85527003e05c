// tests/support/environment.h
//
// This process's environment, as the system's own calls read it (getenv,
// and on Windows GetTempPathW and the other Win32 calls):
//
//   rovodaro_test::ScopedEnvironment tmp(rovodaro_test::kTempFolderVariable, folder.c_str());
//   ... base::CFile::GetTempPathW gives `folder` ...
//   // the old value (or none) is back when `tmp` goes
//
// Names and values are UTF-8. Thread-compatibility: change the environment
// while no other thread reads it.
#pragma once

#include <string>

namespace rovodaro_test {

// The variable that names the folder for temporary files: TMPDIR on POSIX
// systems, TMP on Windows (which GetTempPathW asks first).
extern const char* const kTempFolderVariable;

// Sets `name` to `value`; a null `value` removes it. False on failure.
bool SetEnvironment(const std::string& name, const char* value);

// Whether `name` is set, and its value.
bool GetEnvironment(const std::string& name, std::string& value);

// Sets a variable while it lives and then puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::string& name, const char* value)
      : m_name(name), m_had(GetEnvironment(name, m_old)) {
    SetEnvironment(name, value);
  }
  ~ScopedEnvironment() { SetEnvironment(m_name, m_had ? m_old.c_str() : nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string m_name;
  std::string m_old;
  bool m_had;
};

}  // namespace rovodaro_test
