// Runs a test inside a fresh temporary directory (the settings file lives in
// the current directory), and removes it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testhost {

// True when a directory without write permission keeps this process from
// creating files in it: not on Windows (where the read-only attribute of a
// folder does not), and not for root.
bool directoryPermissionsApply();

class tempDirectory {
 public:
  tempDirectory() {
    previous_ = std::filesystem::current_path();
    std::random_device seed;
    std::mt19937_64 random(seed());
    std::filesystem::path base = std::filesystem::temp_directory_path();
    // A few draws of a 64-bit name: a collision is already unlikely once.
    for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
      std::filesystem::path candidate = base / ("varnholt-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate.string();
    }
    if (path_.empty()) throw std::runtime_error("cannot create a temporary directory");
    std::filesystem::current_path(path_);
  }
  ~tempDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::string path_;
};

inline std::string readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::string& name, const std::string& contents) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << contents;
}

inline bool fileExists(const std::string& name) { return std::filesystem::exists(name); }

}  // namespace testhost
