/*
 * Loads DLLs for the program and gives out their paths as UTF-8 and their exports as raw
 * addresses. Both load functions narrow the process-wide search first, then load with explicit
 * folder flags, and end either in a Library holding the handle and path or in a LibraryError with
 * the path and the system's text. No code here frees a module, so an address from Symbol stays
 * usable after the Library object is gone.
 */
#include "core/platform/library.h"

#ifndef _WIN32
#error "core/platform/library.cpp is built for Windows only"
#endif

#include "core/platform/windows_api.h"

#include <string_view>
#include <vector>

namespace vexlo::platform {

namespace {

std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  // The first call only measures and the second fills. The length is passed explicitly, so no
  // terminator is counted or written.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

std::string PathText(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// The system's own text for an error code, without its line break.
std::string SystemText(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer, hence the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are supplied for them.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length != 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  return Utf8(text);
}

// The folder of the program's own file.
std::filesystem::path ProgramFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A truncated path returns the full buffer size, so only a smaller count is complete;
    // otherwise the buffer doubles, 260 to 520 characters and so on.
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
    buffer.resize(buffer.size() * 2);
  }
}

std::string ModulePath(HMODULE module, const std::filesystem::path& fallback) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return PathText(fallback);
    if (n < buffer.size()) return Utf8(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

// The process looks for libraries in the safe places only from now on,
// whoever loads them, before the first library of ours is loaded.
void RestrictSearch() {
  // The static initializer runs once, even when several threads load at the same time.
  static const bool restricted = SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != 0;
  (void)restricted;  // an old system without the call still gets the flags of every load
}

}  // namespace

Library Library::LoadInstalled(const std::filesystem::path& fileName) {
  RestrictSearch();
  HMODULE module = LoadLibraryExW(fileName.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Taken at once, because the calls inside ProgramFolder can overwrite the thread's last error.
  const DWORD error = GetLastError();
  // Where the library belongs is named: the program's own folder.
  const std::filesystem::path expected = ProgramFolder() / fileName;
  if (module == nullptr) throw LibraryError(PathText(expected), SystemText(error));
  return Library(module, ModulePath(module, expected));
}

Library Library::LoadFile(const std::filesystem::path& file) {
  RestrictSearch();
  std::error_code ignored;
  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR needs a full path. Normalizing also turns forward slashes
  // into the backslashes the loader expects.
  const std::filesystem::path full = std::filesystem::absolute(file, ignored).lexically_normal();
  HMODULE module = LoadLibraryExW(
      full.c_str(), nullptr,
      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) throw LibraryError(PathText(full), SystemText(GetLastError()));
  return Library(module, ModulePath(module, full));
}

// The address carries no type: the caller must cast it to the export's exact signature and calling
// convention.
void* Library::Symbol(const std::string& name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name.c_str()));
}

}  // namespace vexlo::platform
