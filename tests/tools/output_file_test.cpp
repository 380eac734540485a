// Outputs of the `ostrelin` program: a regular file is replaced only by a complete output, a symlink
// is followed, a device or a FIFO is written through and never replaced, an output that refuses bytes
// fails the command, and a signal leaves neither a partial file nor a temporary one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "tools/settings_json.h"
#include "tools/tool_runner.h"

namespace ostrelin::tools {
namespace {

using namespace testing;

constexpr const char* kPrevious = "the previous output, which a failed command must leave alone";

class Outputs : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    WriteText(dir_ / "page.hpgl", "IN;SP1;PU100,100;PD400,400;PU;PG;");
    WriteText(dir_ / "strokes.txt", "pu 10 10\npd 400 400\n");
    Json noDpi = SettingsToJson(DefaultSettingsRecord().data());
    noDpi["engravingResolutionXDpi"] = 0;
    WriteText(dir_ / "nodpi.json", noDpi.dump(2));
    WriteText(dir_ / "good.json", SettingsToJson(DefaultSettingsRecord().data()).dump(2));
    WriteText(dir_ / "unknown.json", R"({"plateWidth": 600})");
    WriteText(dir_ / "junk.bin", "not a job at all");
    ASSERT_EQ(Run("render strokes.txt -o job.bin").status, 0);
  }

  bool IsCharDevice(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
  }
};

// A command that writes -o OUT, with arguments that succeed and arguments that fail.
struct Writer {
  const char* succeeds;  // OUT stands for the output's name
  const char* fails;
};

const Writer kWriters[] = {
    {"print page.hpgl -o OUT", "print page.hpgl --settings nodpi.json --force -o OUT"},
    {"print page.hpgl --printer Engraver -o OUT",
     "print page.hpgl --printer Engraver --settings nodpi.json --force -o OUT"},
    {"render strokes.txt -o OUT", "render strokes.txt --settings nodpi.json --force -o OUT"},
    {"settings encode good.json -o OUT", "settings encode unknown.json -o OUT"},
    {"preview job.bin -o OUT.png", "preview junk.bin -o OUT.png"},
};

std::string With(const char* arguments, const std::string& out) {
  std::string text = arguments;
  text.replace(text.find("OUT"), 3, out);
  return text;
}

TEST_F(Outputs, ARegularFileIsReplacedOnlyByACompleteOutputAndASymlinkIsFollowed) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.succeeds);
    const bool png = std::string(w.succeeds).find("OUT.png") != std::string::npos;
    const fs::path file = dir_ / (png ? "out.png" : "out");
    WriteText(file, kPrevious);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const Outcome failed = Run(With(w.fails, "out"));
    EXPECT_NE(failed.status, 0) << failed.err;
    EXPECT_EQ(ReadText(file), kPrevious);

    const Outcome written = Run(With(w.succeeds, "out"));
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_NE(ReadText(file), kPrevious);
    EXPECT_GT(fs::file_size(file), 0u);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Through a symlink (and a dangling one): the link stays, the file it names gets the output.
    const fs::path target = dir_ / (png ? "target.png" : "target");
    const fs::path link = dir_ / (png ? "link.png" : "link");
    fs::create_symlink(target.filename(), link);
    const Outcome throughLink = Run(With(w.succeeds, "link"));
    ASSERT_EQ(throughLink.status, 0) << throughLink.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadText(target), ReadText(file));
    EXPECT_EQ(Run(With(w.fails, "link")).status, failed.status);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadText(target), ReadText(file));
    fs::remove(link);
    fs::remove(target);
    fs::remove(file);
  }
}

// Private device nodes stand for /dev/null and /dev/full: written through, never replaced, and an
// output that refuses bytes fails every command.
TEST_F(Outputs, DevicesAreWrittenThroughAndAFullOneFailsTheCommand) {
  if (::mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      ::mknod((dir_ / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "device nodes cannot be made here (needs CAP_MKNOD): " << std::strerror(errno);
  }
  fs::create_symlink("null", dir_ / "null-link");
  for (const Writer& w : kWriters) {
    if (std::string(w.succeeds).find("OUT.png") != std::string::npos) continue;  // a device has no .png name
    SCOPED_TRACE(w.succeeds);
    for (const char* device : {"null", "null-link"}) {
      const Outcome written = Run(With(w.succeeds, device));
      EXPECT_EQ(written.status, 0) << written.err;
      EXPECT_TRUE(IsCharDevice(dir_ / "null"));
      EXPECT_TRUE(fs::is_symlink(dir_ / "null-link"));
    }
    const Outcome full = Run(With(w.succeeds, "full"));
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_TRUE(IsCharDevice(dir_ / "full"));
  }
  for (const char* command : {"dump job.bin", "dump job.bin --json", "info job.bin", "info job.bin --json",
                              "settings defaults", "print page.hpgl -o -"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Run(std::string(command) + " > null").status, 0);
    const Outcome full = Run(std::string(command) + " > full");
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_NE(full.err.find("standard output"), std::string::npos) << full.err;
  }
}

// /dev/stdout names standard output through the links of /proc: a pipe or a redirected file.
TEST_F(Outputs, DevStdoutIsStandardOutput) {
  EXPECT_EQ(Run("render strokes.txt -o /dev/stdout | cat > piped.bin").err, "");
  EXPECT_EQ(ReadText(dir_ / "piped.bin"), ReadText(dir_ / "job.bin"));
  ASSERT_EQ(Run("render strokes.txt -o /dev/stdout > redirected.bin").status, 0);
  EXPECT_EQ(ReadText(dir_ / "redirected.bin"), ReadText(dir_ / "job.bin"));
}

TEST_F(Outputs, AFifoIsWrittenThrough) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(Run("print page.hpgl -o print.bin").status, 0);
  ASSERT_EQ(Run("print page.hpgl --printer Engraver -o printer.bin").status, 0);
  const struct {
    const char* arguments;
    const char* same;  // the file the bytes must equal
  } kCases[] = {{"render strokes.txt -o fifo", "job.bin"},
                {"print page.hpgl -o fifo", "print.bin"},
                {"print page.hpgl --printer Engraver -o fifo", "printer.bin"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.arguments);
    const std::string command = "cd '" + dir_.string() +
                                "' && { timeout 20 cat fifo > copy.bin & } && TMPDIR='" +
                                (dir_ / "scratch").string() + "' timeout 20 '" + OSTRELIN_TOOL + "' " +
                                c.arguments + " 2>err.txt; status=$?; wait; exit $status";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << ReadText(dir_ / "err.txt");
    struct stat info {};
    ASSERT_EQ(::lstat((dir_ / "fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(ReadText(dir_ / "copy.bin"), ReadText(dir_ / c.same));
  }
}

// A file system of 128 KiB filled to the last block: no job fits, and the previous job stays.
TEST_F(Outputs, AFullFileSystemLeavesThePreviousFile) {
  const fs::path mount = dir_ / "small";
  fs::create_directory(mount);
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=128k") != 0) {
    GTEST_SKIP() << "no small file system can be mounted here (needs CAP_SYS_ADMIN): "
                 << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount};
  WriteText(mount / "job.bin", kPrevious);
  {
    std::ofstream filler(mount / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  for (const char* command :
       {"print page.hpgl -o small/job.bin", "print page.hpgl --printer E -o small/job.bin",
        "render strokes.txt -o small/job.bin", "settings defaults -o small/job.bin"}) {
    SCOPED_TRACE(command);
    const Outcome outcome = Run(command);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(ReadText(mount / "job.bin"), kPrevious);
    EXPECT_EQ(LeftoverOutputs(mount), "");
  }
}

// SIGINT and SIGTERM while print waits for the rest of its input: the program ends by the signal, the
// temporary file is gone and the previous job is untouched.
TEST_F(Outputs, ASignalLeavesNoTemporaryFile) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    WriteText(dir_ / "out.bin", kPrevious);
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(input[0], STDIN_FILENO);
      ::close(input[0]);
      ::close(input[1]);
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTERM, SIG_DFL);
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      ::setenv("TMPDIR", (dir_ / "scratch").c_str(), 1);
      ::execl(OSTRELIN_TOOL, OSTRELIN_TOOL, "print", "-", "-o", "out.bin", "--chunk", "8",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(input[0]);
    // More than the bytes print looks at to recognise its input, and no page end.
    std::string start = "IN;SP1;PU100,100;PD400,400";
    while (start.size() < 2000) start += ",400,400";
    ASSERT_EQ(::write(input[1], start.data(), start.size()), static_cast<ssize_t>(start.size()));
    // Wait until the job has started writing beside its target.
    bool started = false;
    for (int i = 0; i < 500 && !started; ++i) {
      started = !LeftoverOutputs(dir_).empty();
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(started) << "no temporary output appeared";
    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(input[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(LeftoverOutputs(dir_), "");
    EXPECT_EQ(ReadText(dir_ / "out.bin"), kPrevious);
    EXPECT_TRUE(fs::is_empty(dir_ / "scratch"));
  }
}

}  // namespace
}  // namespace ostrelin::tools
