// Runs the built `ostrelin` program in a test's own directory, with an empty scratch directory of its
// own that must still be empty after every run, and collects its exit status and output.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ostrelin::tools::testing {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Names in dir that a command writing an output beside its target leaves while it runs.
inline std::string LeftoverOutputs(const fs::path& dir) {
  std::string found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".ostrelin-") != std::string::npos || name.find(".partial-") != std::string::npos) {
      found += name + " ";
    }
  }
  return found;
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STRNE(OSTRELIN_TOOL, "") << "the tool is not built";
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/ostrelin-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "scratch");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The shell command line that runs the tool with arguments in the test's directory.
  std::string CommandLine(const std::string& arguments) const {
    return "cd '" + dir_.string() + "' && TMPDIR='" + (dir_ / "scratch").string() + "' '" + OSTRELIN_TOOL +
           "' " + arguments;
  }

  // Runs the tool; standard output goes to out.txt unless arguments redirect it.
  Outcome Run(const std::string& arguments) {
    const bool redirected = arguments.find(" > ") != std::string::npos;
    const std::string command = CommandLine(arguments) + (redirected ? "" : " >out.txt") + " 2>err.txt";
    const int raw = std::system(command.c_str());
    Outcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = ReadText(dir_ / "out.txt");
    outcome.err = ReadText(dir_ / "err.txt");
    EXPECT_TRUE(fs::is_empty(dir_ / "scratch")) << "scratch files left by: " << arguments;
    EXPECT_EQ(LeftoverOutputs(dir_), "") << "left by: " << arguments;
    return outcome;
  }

  fs::path dir_;
};

}  // namespace ostrelin::tools::testing
