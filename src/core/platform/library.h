#pragma once
// Loading a library of the system's kind (a DLL on Windows) and finding its
// exports. Windows only for now: the one library the program loads is the
// vendor's capture SDK.
//
// A loaded library stays loaded until the process ends: a library that
// runs threads of its own may still be on its way out of its code when the
// program lets go of it, and a library's threads cannot be waited for while
// it is being unloaded.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vexlo::platform {

// A library that could not be loaded or used: its full path and the reason
// (the system's own text, or what the library lacks).
class LibraryError : public std::runtime_error {
 public:
  LibraryError(const std::string& path, const std::string& reason)
      : std::runtime_error(path + ": " + reason), m_path(path), m_reason(reason) {}
  const std::string& Path() const { return m_path; }
  const std::string& Reason() const { return m_reason; }

 private:
  std::string m_path;
  std::string m_reason;
};

class Library {
 public:
  // `fileName` from the program's own folder, else from the system folder;
  // never from the current folder or the PATH, where anyone may have put a
  // file of that name. The libraries it needs come from the same places.
  static Library LoadInstalled(const std::filesystem::path& fileName);
  // The file `file` (made absolute); the libraries it needs come from its
  // own folder first, then from the program's and the system folder.
  static Library LoadFile(const std::filesystem::path& file);

  // The export's address, or nullptr when the library has no such export.
  void* Symbol(const std::string& name) const;
  // The full path of the file loaded, as UTF-8.
  const std::string& Path() const { return m_path; }

 private:
  Library(void* handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}

  void* m_handle;
  std::string m_path;
};

}  // namespace vexlo::platform
