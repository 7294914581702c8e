// The Deploy command through the add-in's export, against the stand-in host found through the
// registry stand-in's installation directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "addin_process.h"
#include "hostsim_fixture.h"
#include "platform/callconv.h"
#include "test_support.h"

namespace skelder::test {
namespace {

using HandleCommandFn = uint8_t(SKELDER_STDCALL*)(const char*, const char*);
using CaptureFn = uint8_t(SKELDER_STDCALL*)(const char*);
using ConfigureFn = uint8_t(SKELDER_STDCALL*)(const char*, const char*);

class DeployCommandE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FileExists(AddinPath())) << "build the Skelder target first";
    user_.SetInstallDir(BinDir());
  }

  // Runs VcsHandleCommand(command, data) on a freshly loaded add-in; the lists the command hands
  // to the dialog land in capture_. Returns the command's result, or -1 when it did not return.
  int Run(const std::string& command, const std::string& data, const std::string& answers = {}) {
    const std::string capture = capture_;
    last_ = RunInChild(
        [&]() -> int {
          auto handle = reinterpret_cast<HandleCommandFn>(AddinSymbol("VcsHandleCommand"));
          auto setCapture = reinterpret_cast<CaptureFn>(AddinSymbol("SkelderCaptureDeployLists"));
          auto configure = reinterpret_cast<ConfigureFn>(AddinSymbol("SkelderConfigureToolkit"));
          if (!handle || !setCapture || !configure) return 100;
          if (setCapture(capture.c_str()) != 1) return 101;
          // Answers come on the terminal; a host that chooses nothing gets real windows on Windows.
          if (configure("terminal", "") != 1) return 102;
          return handle(command.c_str(), data.c_str());
        },
        answers);
    EXPECT_FALSE(last_.timedOut) << last_.output;
    return last_.exitCode;
  }

  bool Captured() const { return FileExists(capture_); }
  std::vector<std::string> CapturedLines() const { return SplitLines(ReadFile(capture_)); }

  HostSimUser user_;
  HostSimRepository repo_;
  TempDir work_;
  std::string capture_ = work_ / "lists.txt";
  ChildResult last_;
};

TEST_F(DeployCommandE2eTest, HandsTheFolderListsToTheDialog) {
  repo_.File("index.htm", "<html/>")
      .File("img/logo.gif", "GIF89a")
      .File("img/sub/a.css", "a{}")
      .File("imgx/other.htm", "x")
      .Notes("", "[General]\r\nA=1\r\n[Web Folder]\r\nDeployTo=/srv/www,,ftp://bob:pw@server/pub\r\n");
  const int32_t root = repo_.FolderId("");
  ASSERT_EQ(Run("Deploy", std::to_string(root)), 1) << last_.output;
  ASSERT_TRUE(Captured()) << last_.output;
  const auto lines = CapturedLines();
  const std::vector<std::string> expected = {
      "Deploy " + repo_.DisplayPath(""),
      "Locations: 3",
      "  /srv/www",
      "  ",
      "  ftp://bob:****@server/pub",
      "Folders: 4",
      "  " + std::to_string(root) + NativePath(" /"),
      "  " + std::to_string(repo_.FolderId("img")) + NativePath(" img/"),
      "  " + std::to_string(repo_.FolderId("img/sub")) + NativePath(" img/sub/"),
      "  " + std::to_string(repo_.FolderId("imgx")) + NativePath(" imgx/"),
  };
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  const std::string text = ReadFile(capture_);
  EXPECT_NE(text.find("Files: 4\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" " + std::to_string(repo_.FolderId("img/sub")) + NativePath(" img/sub/a.css\n")),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("pw@"), std::string::npos) << "the password must not show";
  EXPECT_EQ(last_.output.find("pw@"), std::string::npos);
}

TEST_F(DeployCommandE2eTest, SubfolderKeepsItsTreeButNotASiblingSharingItsPrefix) {
  repo_.File("index.htm").File("img/logo.gif").File("img/sub/a.gif").File("imgx/b.gif");
  const int32_t img = repo_.FolderId("img");
  ASSERT_EQ(Run("deploy", std::to_string(img)), 1) << last_.output;
  ASSERT_TRUE(Captured()) << last_.output;
  const std::string text = ReadFile(capture_);
  // Folder paths in the lists take the platform's separator.
  EXPECT_NE(text.find("Folders: 2\n  " + std::to_string(img) + NativePath(" /\n  ") +
                      std::to_string(repo_.FolderId("img/sub")) + NativePath(" sub/\n")),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Files: 2\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("imgx"), std::string::npos) << text;
  EXPECT_EQ(text.find("index.htm"), std::string::npos) << text;
}

TEST_F(DeployCommandE2eTest, LockedFilesAcceptedGiveEachFileOnce) {
  repo_.File("a.htm").File("b.htm").File("c.htm").File("d.htm").Lock("c.htm", "alice");
  ASSERT_EQ(Run("Deploy", std::to_string(repo_.FolderId("")), "y\n"), 1) << last_.output;
  EXPECT_NE(last_.output.find("The selection included locked files. Do you want to continue?"), std::string::npos)
      << last_.output;
  ASSERT_TRUE(Captured()) << last_.output;
  const std::string text = ReadFile(capture_);
  EXPECT_NE(text.find("Files: 4\n"), std::string::npos) << text;
  for (const char* name : {"a.htm", "b.htm", "c.htm", "d.htm"}) {
    const auto first = text.find(NativePath(std::string("/") + name) + "\n");
    EXPECT_NE(first, std::string::npos) << name << "\n" << text;
    EXPECT_EQ(text.find(NativePath(std::string("/") + name) + "\n", first + 1), std::string::npos) << name << "\n"
                                                                                                   << text;
  }
}

TEST_F(DeployCommandE2eTest, CommandTextAndDataText) {
  repo_.File("index.htm");
  const std::string id = std::to_string(repo_.FolderId(""));
  EXPECT_EQ(Run("Deploy ", id), 0);
  EXPECT_FALSE(Captured());
  EXPECT_EQ(Run("Publish", id), 0);
  EXPECT_FALSE(Captured());
  // Not a number: silent, result 1.
  EXPECT_EQ(Run("Deploy", id + "a"), 1);
  EXPECT_FALSE(Captured());
  EXPECT_EQ(last_.output, "");
  EXPECT_EQ(Run("DEPLOY", id), 1) << last_.output;
  EXPECT_TRUE(Captured());
}

TEST_F(DeployCommandE2eTest, HostErrorStatusShowsAnErrorBox) {
  repo_.File("index.htm").Fault("folderinfo-fail");
  EXPECT_EQ(Run("Deploy", std::to_string(repo_.FolderId(""))), 1) << last_.output;
  EXPECT_FALSE(Captured());
  EXPECT_NE(last_.output.find("Error: The repository reported a failure"), std::string::npos) << last_.output;
}

TEST_F(DeployCommandE2eTest, MissingHostLibraryIsSilent) {
  repo_.File("index.htm");
  TempDir emptyInstall("skelder-noclient-");
  user_.SetInstallDir(emptyInstall.path());
  EXPECT_EQ(Run("Deploy", std::to_string(repo_.FolderId(""))), 1);
  EXPECT_FALSE(Captured());
  EXPECT_EQ(last_.output, "");
}

TEST_F(DeployCommandE2eTest, MissingHostFunctionIsSilent) {
  repo_.File("index.htm");
  user_.SetInstallDir(HostSimPartialDir());
  EXPECT_EQ(Run("Deploy", std::to_string(repo_.FolderId(""))), 1);
  EXPECT_FALSE(Captured());
  EXPECT_EQ(last_.output, "");
}

TEST_F(DeployCommandE2eTest, NullArgumentsAreNoCrash) {
  const auto result = RunInChild([]() -> int {
    auto handle = reinterpret_cast<HandleCommandFn>(AddinSymbol("VcsHandleCommand"));
    if (!handle) return 100;
    return handle(nullptr, nullptr) * 10 + handle("Deploy", nullptr);
  });
  EXPECT_EQ(result.exitCode, 1) << result.output;
}

// Only the exports leave the add-in: no C++ symbol of ours, no stray C name. The ELF symbol
// table is the POSIX build's; addin_win32_exports checks what a Windows loader finds.
#ifndef _WIN32
TEST(AddinLinkTest, OnlyExportsAreVisible) {
  std::string output;
  ASSERT_EQ(RunCommand("nm -D --defined-only '" + AddinPath() + "'", &output), 0) << output;
  bool sawHandleCommand = false;
  std::vector<std::string> leaks;
  for (const std::string& line : SplitLines(output)) {
    const auto space = line.rfind(' ');
    const std::string name = space == std::string::npos ? line : line.substr(space + 1);
    const std::string type = line.size() > 17 ? line.substr(17, 1) : "";
    if (name == "VcsHandleCommand" && type == "T") sawHandleCommand = true;
    const bool mangled = name.rfind("_Z", 0) == 0;
    const bool exportName = name.rfind("Vcs", 0) == 0 || name.rfind("MT", 0) == 0 || name.rfind("Skelder", 0) == 0 ||
                            name.rfind("DlgAddin", 0) == 0 || name == "GetAddinInfo" || name == "ReleaseVcsAddin" ||
                            name == "HasDlgAddin" || name == "GetDlgAddin";
    if (mangled || !exportName) leaks.push_back(line);
  }
  EXPECT_TRUE(sawHandleCommand) << output;
  EXPECT_TRUE(leaks.empty()) << ::testing::PrintToString(leaks);
}

#endif

}  // namespace
}  // namespace skelder::test
