#include "support/temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace lv::test {

TTempFolder::TTempFolder(const std::string& prefix, const std::filesystem::path& parent) {
  std::string pattern = (parent / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  FPath = pattern;
}

TTempFolder::~TTempFolder() {
  // A test that made files it cannot remove (another user's) leaves them; it must not throw here.
  std::error_code ignored;
  std::filesystem::remove_all(FPath, ignored);
}

}  // namespace lv::test
