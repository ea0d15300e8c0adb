#pragma once
// A folder of a test's own, made fresh under the temporary folder and removed with everything in
// it when the test is done.
#include <filesystem>
#include <string>

namespace lv::test {

class TTempFolder {
 public:
  // `prefix` names the test in the folder's name; `parent` defaults to the system's temporary
  // folder. Throws std::system_error when the folder cannot be made.
  explicit TTempFolder(const std::string& prefix,
                       const std::filesystem::path& parent = std::filesystem::temp_directory_path());
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  std::string String() const { return FPath.string(); }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return FPath / name; }

 private:
  std::filesystem::path FPath;
};

}  // namespace lv::test
