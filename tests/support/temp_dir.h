#pragma once
// A folder of its own for one test's files, removed afterwards. CTest runs
// tests in parallel processes, so fixed names in the temp folder would clash.

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace vexlo::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vexlo-test-") {
    std::random_device random;
    do {
      m_path = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
    } while (!std::filesystem::create_directory(m_path));
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace vexlo::testing
