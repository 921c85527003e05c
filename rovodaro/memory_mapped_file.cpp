// The state of a mapped file that every system shares; mapping and
// unmapping are in posix/memory_mapped_file.cpp and
// win32/memory_mapped_file.cpp.

#include "rovodaro/memory_mapped_file.h"

namespace memmap {

CMemoryMappedFile::CMemoryMappedFile()
    : m_file(rovodaro::kInvalidHandle),
      m_section(nullptr),
      m_data(nullptr),
      m_size(0),
      m_loaded(false),
      m_created(false),
      m_error(0) {}

CMemoryMappedFile::~CMemoryMappedFile() { unload(); }

void CMemoryMappedFile::reset() {
  unload();
  m_created = false;
  m_error = 0;
}

bool CMemoryMappedFile::Fail(int error) {
  unload();
  m_error = error;
  return false;
}

HANDLE CMemoryMappedFile::GetFileHandle() const { return m_file; }

const unsigned char* CMemoryMappedFile::GetData() const {
  return static_cast<const unsigned char*>(m_data);
}

size_t CMemoryMappedFile::GetSize() const { return m_size; }

bool CMemoryMappedFile::IsLoaded() const { return m_loaded; }

bool CMemoryMappedFile::IsNewlyCreated() const { return m_created; }

int CMemoryMappedFile::GetLastError() const { return m_error; }

}  // namespace memmap
