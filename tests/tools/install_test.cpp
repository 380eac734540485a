// make install into a temporary DESTDIR: the tool, the library, the headers, a pkg-config file whose
// flags build and link a host program against the installed library, and the manual pages.
#include <gtest/gtest.h>

#include "tools/tool_runner.h"

namespace ostrelin::tools {
namespace {

using namespace testing;

class Install : public ToolTest {};

TEST_F(Install, IntoATemporaryDestdir) {
  const fs::path root = dir_ / "root";
  // The installer's output goes to install.txt so that a failed install shows its log in the
  // assertion message.
  const std::string install = "DESTDIR='" + root.string() + "' '" + OSTRELIN_CMAKE_COMMAND + "' --install '" +
                              OSTRELIN_BINARY_DIR + "' --prefix /opt/ostrelin >'" +
                              (dir_ / "install.txt").string() + "' 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0) << ReadText(dir_ / "install.txt");
  // DESTDIR is put in front of the prefix, so the files land under root/opt/ostrelin.
  const fs::path prefix = root / "opt/ostrelin";
  for (const char* file : {"bin/ostrelin", "lib/libostrelin.so", "include/ostrelin/ostrelin.h",
                           "include/ostrelin/ostrelin_posix.h", "lib/pkgconfig/ostrelin.pc"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  }
  const std::string pc = ReadText(prefix / "lib/pkgconfig/ostrelin.pc");
  // The pkg-config file records the prefix without DESTDIR.
  EXPECT_NE(pc.find("prefix=/opt/ostrelin\n"), std::string::npos) << pc;

  // The installed tool runs, and its manual pages are there when help2man was found at build time.
  EXPECT_EQ(std::system(("'" + (prefix / "bin/ostrelin").string() + "' --version >/dev/null").c_str()), 0);
  if (fs::exists(fs::path(OSTRELIN_BINARY_DIR) / "man/ostrelin.1")) {
    EXPECT_NE(ReadText(prefix / "share/man/man1/ostrelin.1").find(".TH OSTRELIN"), std::string::npos);
    EXPECT_NE(ReadText(prefix / "share/man/man1/ostrelin-print.1").find("force"), std::string::npos);
  } else {
    // Missing manual pages count as a failure here, not a skip.
    ADD_FAILURE() << "no manual pages were made (is help2man installed?)";
  }

  if (OSTRELIN_SANITIZED) GTEST_SKIP() << "a sanitized library links only into sanitized programs";
  // The host program prints whether context came back positive and what ostrelinPosixErrorWhere
  // returns for a NULL argument.
  WriteText(dir_ / "host.c",
            "#include <stdio.h>\n#include <ostrelin/ostrelin_posix.h>\n"
            "int main(void) {\n  int32_t spool = 0, context = 0, job = 0;\n  OstrelinErrorWhere where;\n"
            "  RechercheTailleDePiPgPo(&spool, &context, &job);\n"
            "  printf(\"%d %d\\n\", context > 0, ostrelinPosixErrorWhere(NULL, &where));\n  return 0;\n}\n");
  // PKG_CONFIG_SYSROOT_DIR puts root in front of the /opt/ostrelin paths in the flags, and
  // PKG_CONFIG_LIBDIR limits the search to the installed .pc file.
  const std::string pkg = "PKG_CONFIG_SYSROOT_DIR='" + root.string() + "' PKG_CONFIG_LIBDIR='" +
                          (prefix / "lib/pkgconfig").string() + "' pkg-config";
  const std::string build = "cd '" + dir_.string() + "' && cc host.c -o host $(" + pkg +
                            " --cflags --libs ostrelin)" + " >build.txt 2>&1 && LD_LIBRARY_PATH='" +
                            (prefix / "lib").string() + "' ./host >host.txt 2>&1";
  ASSERT_EQ(std::system(build.c_str()), 0) << ReadText(dir_ / "build.txt") << ReadText(dir_ / "host.txt");
  // The expected "1 -1" means context > 0 held and the NULL call returned -1.
  EXPECT_EQ(ReadText(dir_ / "host.txt"), "1 -1\n");
}

}  // namespace
}  // namespace ostrelin::tools
