// `ardmoor deploy` runs the deploy dialog through the terminal backend: --yes, the outcome line
// and the exit status, a prompt at end of input, and what the terminal shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hostsim_fixture.h"
#include "test_support.h"

namespace skelder::test {
namespace {

namespace fs = std::filesystem;

class ArdmoorDeployTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FileExists(BinDir() + "/ardmoor")) << "build ardmoor first";
    fs::create_directories(install_);
    fs::copy_file(BinDir() + "/Skelder.so", install_ + "/Skelder.so");
    repo_.File("index.htm", "<html/>").File("img/a.gif", "GIF89a");
  }

  int Deploy(const std::string& extra) {
    output_.clear();
    const std::string cmd = "'" + BinDir() + "/ardmoor' --repository '" + repo_.Root() + "' deploy '" + repo_.Root() +
                            "' --install-dir '" + BinDir() + "' --addin '" + install_ + "/Skelder.so' " + extra +
                            " </dev/null 2>&1";
    return RunCommand(cmd, &output_);
  }
  void Locations(const std::string& deployTo) { repo_.Notes("", "[Web Folder]\r\nDeployTo=" + deployTo + "\r\n"); }

  HostSimUser user_;
  HostSimRepository repo_;
  TempDir work_;
  std::string install_ = work_ / "install";
  std::string output_;
};

TEST_F(ArdmoorDeployTest, YesDeploysAndExitsZeroWithTheOutcomeLine) {
  const std::string web = work_ / "web";
  Locations(web);
  EXPECT_EQ(Deploy("--yes"), 0) << output_;
  EXPECT_EQ(ListFiles(web), (std::vector<std::string>{"XRDeploy.dat", "img/a.gif", "index.htm"}));
  EXPECT_NE(output_.find("Outcome: succeeded\n"), std::string::npos) << output_;
  // Output is not a TTY: plain lines, one per stage and per file sent with a summary of the
  // location, no escape sequences.
  EXPECT_NE(output_.find("\nGetting files from Ardmoor...\n"), std::string::npos) << output_;
  EXPECT_NE(
      output_.find("\nDeploying to '" + web + "/'...\n   /index.htm\n   img/a.gif\n   2 sent, 0 unchanged, 0 failed\n"),
      std::string::npos)
      << output_;
  EXPECT_NE(output_.find("\nThe folder deployed successfully.\n"), std::string::npos) << output_;
  EXPECT_EQ(output_.find('\x1b'), std::string::npos);
}

TEST_F(ArdmoorDeployTest, EndOfInputDeploysNothingAndSaysSo) {
  const std::string web = work_ / "web";
  Locations(web);
  EXPECT_EQ(Deploy(""), 3) << output_;  // the confirmation page takes Cancel at end of input
  EXPECT_FALSE(fs::exists(web));
  EXPECT_NE(output_.find("Outcome: not run\n"), std::string::npos) << output_;
}

TEST_F(ArdmoorDeployTest, FailedDeploymentExitsOneAndHidesThePassword) {
  WriteFile(work_ / "file", "x");
  Locations(work_ / "file/web");
  EXPECT_EQ(Deploy("--yes"), 1) << output_;
  EXPECT_NE(output_.find("Error: Could not create the destination folder"), std::string::npos) << output_;
  EXPECT_NE(output_.find("Outcome: failed\n"), std::string::npos);

  Locations("ftp://bob:hunter2@127.0.0.1/pub");
  Deploy("--yes");
  EXPECT_EQ(output_.find("hunter2"), std::string::npos) << output_;
  EXPECT_NE(output_.find("ftp://bob:****@127.0.0.1/pub"), std::string::npos) << output_;
}

TEST_F(ArdmoorDeployTest, OnATerminalTheDialogIsALivePanel) {
  SKELDER_REQUIRE(FileExists("/usr/bin/script"), "script(1) from bsdutils gives the run a pseudo-terminal");
  const std::string web = work_ / "web";
  Locations(web);
  auto onTerminal = [&](const std::string& env) {
    output_.clear();
    const std::string inner = env + " '" + BinDir() + "/ardmoor' --repository '" + repo_.Root() + "' deploy '" +
                              repo_.Root() + "' --install-dir '" + BinDir() + "' --addin '" + install_ +
                              "/Skelder.so' --yes --ui-options virtual-clock";
    return RunCommand("script -q -e -c \"" + inner + "\" /dev/null </dev/null 2>&1", &output_);
  };
  EXPECT_EQ(onTerminal("NO_COLOR="), 0) << output_;
  EXPECT_NE(output_.find("\x1b[2K"), std::string::npos) << output_;  // rows cleared and redrawn
  EXPECT_NE(output_.find("] 100%"), std::string::npos) << output_;
  EXPECT_NE(output_.find("\x1b[32mThe folder deployed successfully.\x1b[0m"), std::string::npos) << output_;

  EXPECT_EQ(onTerminal("NO_COLOR=1"), 0) << output_;
  EXPECT_NE(output_.find("\x1b[2K"), std::string::npos);
  EXPECT_EQ(output_.find("\x1b[32m"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("\x1b[1m"), std::string::npos) << output_;
}

TEST_F(ArdmoorDeployTest, CancelledRunExitsTwo) {
  const std::string web = work_ / "web";
  Locations(web);
  WriteFile(work_ / "cancel.txt", "click btnOK\nat 2 click btnCancel\nanswer Yes\n");
  EXPECT_EQ(Deploy("--ui scripted --ui-options 'virtual-clock," + (work_ / "cancel.txt") + "'"), 2) << output_;
  EXPECT_NE(output_.find("Outcome: cancelled\n"), std::string::npos) << output_;
  EXPECT_FALSE(fs::exists(web));
}

}  // namespace
}  // namespace skelder::test
