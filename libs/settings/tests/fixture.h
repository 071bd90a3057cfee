/*
 * Test base that names a settings file and an older one but creates neither, so a test starts with
 * both missing and writes what it needs through put().
 */
#pragma once
// A fresh settings folder per test, removed afterwards.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/file.h"

namespace settings_test {

class SettingsDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X characters in place, so it needs a writable string that it can
    // change.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vsl-settings-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    file = dir / "config.json";
    older = dir / "go-velsar" / "config.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  void put(const std::filesystem::path& p, const std::string& bytes) {
    // The older file's folder does not exist until something is put there.
    std::filesystem::create_directories(p.parent_path());
    ASSERT_TRUE(base::write_whole(p, bytes));
  }
  std::string read(const std::filesystem::path& p) { return base::read_file(p, 1 << 20).value(); }
  // Counts files and folders directly inside the test folder, without going deeper.
  std::size_t entries() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                  std::filesystem::directory_iterator()));
  }

  std::filesystem::path dir, file, older;
};

}  // namespace settings_test
