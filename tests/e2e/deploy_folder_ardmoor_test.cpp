// `ardmoor deploy` runs the deploy dialog through the terminal backend: --yes, the outcome line
// and the exit status, a prompt at end of input, what the terminal shows, and Ctrl-C on a
// pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "fault_server.h"
#include "hostsim_fixture.h"
#include "loopback.h"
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

// A person at a terminal presses Ctrl-C while a server keeps the log-in waiting, and again at the
// question that brings up: once the wait in hand ends, the run ends as cancelled.
TEST_F(ArdmoorDeployTest, CtrlCTwiceOnATerminalCancelsTheRun) {
  // A server that greets and then never answers the log-in.
  FaultServer server({FaultScript().Send("220 ready\r\n").ExpectLine().Stall()}, loopback::kTerminalCancel, 21);
  SKELDER_REQUIRE(server.port() == 21, "port 21 of 127.0.0.197 cannot be bound (needs root)");
  Locations(std::string("ftp://") + loopback::kTerminalCancel + "/site");
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("TERM", "xterm", 1);
    setenv("NO_COLOR", "1", 1);
    setenv("SKELDER_FTP_TIMEOUT_MS", "2000", 1);  // the wait in hand ends first
    const std::string program = BinDir() + "/ardmoor", addin = install_ + "/Skelder.so";
    execl(program.c_str(), program.c_str(), "--repository", repo_.Root().c_str(), "deploy", repo_.Root().c_str(),
          "--install-dir", BinDir().c_str(), "--addin", addin.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  // Reads what the terminal shows until `text` appears (at most 20 s); then sends `keys`.
  auto when = [&](const std::string& text, const std::string& keys) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (screen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{terminal, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(terminal, buffer, sizeof buffer);
      if (n <= 0) break;
      screen.append(buffer, static_cast<size_t>(n));
    }
    if (screen.find(text) == std::string::npos) return false;
    return write(terminal, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  };
  EXPECT_TRUE(when("Continue (c)?", "c\n")) << screen;
  EXPECT_TRUE(when(std::string("Connecting to ") + loopback::kTerminalCancel + ":21...", "\x03")) << screen;
  EXPECT_TRUE(when("Are you sure you want to cancel", "\x03")) << screen;
  // The wait in hand ends (its error is shown), then the run ends as cancelled.
  EXPECT_TRUE(when("Error: Read Timeout", "\n")) << screen;
  EXPECT_TRUE(when("Done (d)?", "d\n")) << screen;
  when("Outcome: ", "");
  when("\n", "");  // the rest of the outcome line
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{terminal, POLLIN, 0};
    char buffer[4096];
    // A terminal whose other end has closed reads as an error at once: wait a little then.
    const ssize_t n = poll(&p, 1, 50) > 0 ? read(terminal, buffer, sizeof buffer) : 0;
    if (n > 0)
      screen.append(buffer, static_cast<size_t>(n));
    else
      usleep(50000);
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "ardmoor did not end: " << screen;
  }
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << screen;
  EXPECT_NE(screen.find("yes (interrupted)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Outcome: cancelled"), std::string::npos) << screen;
}

}  // namespace
}  // namespace skelder::test
