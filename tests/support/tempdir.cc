/*
 * Creates a randomly named directory, writes and reads test files by names relative to it, and
 * deletes the tree in the destructor. The directory's path is kept as a UTF-8 string; Join builds
 * a full path from it and Utf8Path turns that into a filesystem path for Write and Read. Both open
 * files in binary mode, so line ends pass unchanged.
 */
#include "support/tempdir.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vostrel::testing {

TempDir::TempDir() {
  // A name nobody else has: create_directory fails on an existing one.
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("vostrel-test-" + std::to_string(random() % 1000000000));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, ec);
      std::u8string utf8 = candidate.u8string();
      path_.assign(utf8.begin(), utf8.end());
      return;
    }
  }
  throw std::runtime_error("no temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away the owner's rights, which could stop the removal. Errors go to ec
  // because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Join(const std::string& name) const {
#ifdef _WIN32
  std::string path = path_ + "\\" + name;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
#else
  return path_ + "/" + name;
#endif
}

namespace {

// Test paths are UTF-8 like the agent's; a narrow path would be read in the
// system's code page on Windows.
std::filesystem::path Utf8Path(const std::string& text) { return std::u8string(text.begin(), text.end()); }

}  // namespace

void TempDir::Write(const std::string& name, const std::string& content) const {
  std::filesystem::create_directories(Utf8Path(Join(name)).parent_path());
  std::ofstream f(Utf8Path(Join(name)), std::ios::binary);
  f << content;
}

std::string TempDir::Read(const std::string& name) const {
  // A file that cannot be opened reads as an empty string.
  std::ifstream f(Utf8Path(Join(name)), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace vostrel::testing
