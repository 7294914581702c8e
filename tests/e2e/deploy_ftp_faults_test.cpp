// FTP deployment when things go wrong, end to end through the exports against real servers on
// port 21 of loopback addresses: a refused log-in, an upload refused in mid-run, a cancel while a
// transfer blocks, a server that stops answering in mid-transfer, and a directory location with
// an FTP location in one run. The FTP password never shows anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "deploy_fixture.h"
#include "loopback.h"

namespace skelder::test {
namespace {

using namespace loopback;

namespace fs = std::filesystem;

constexpr int64_t kTime1 = 1700000000;
constexpr const char* kSecret = "Zq9-unmistakable-Pw";

class DeployFtpFaults : public DeployTest {
 protected:
  // Three files of the folder itself, one in a subfolder: a.htm, b.htm, c.htm, sub/d.htm.
  void Site() {
    repo_.File("a.htm", "alpha", kTime1)
        .File("b.htm", "bravo", kTime1)
        .File("c.htm", std::string(200000, 'c'), kTime1)
        .File("sub/d.htm", "delta", kTime1);
  }
  FtpServer* Start(const std::string& host, const DeployServerFaults& faults, bool withUser = false) {
    FtpServerOptions options;
    if (withUser) {
      options.user = "deployer";
      options.password = kSecret;
      options.anonymous = false;
    }
    FtpServer* server = StartServer(FtpServerKind::kPyFtpd, host, options, &faults);
    if (server) MakeDirs(server->root() + "/base");
    return server;
  }
  std::string RemoteRecord() const {
    const std::string path = server_->root() + "/base/XRDeploy.dat";
    return FileExists(path) ? ReadFile(path) : "(none)";
  }
  std::vector<std::string> Stored() const {
    std::vector<std::string> out;
    for (const auto& c : server_->Commands())
      if (c.rfind("STOR ", 0) == 0 || c.rfind("RETR ", 0) == 0) out.push_back(c);
    return out;
  }
};

TEST_F(DeployFtpFaults, RefusedLogInFailsTheLocationWithTheServersText) {
  SKELDER_REQUIRE(Start(kRefusedLogIn, {}, true), Why());
  Site();
  Locations((std::string("ftp://deployer:wrong-password@") + kRefusedLogIn + "/base"));
  ASSERT_EQ(Deploy(""), kFailed) << last_.output << Transcript();
  const std::string reply = "Authentication failed.\r\n";
  EXPECT_EQ(LogText(), std::string("Getting files from Ardmoor...\r\n\r\n   /a.htm\r\n   /b.htm\r\n   /c.htm\r\n") +
                           "   sub/d.htm\r\n\r\n\r\nDeploying to '" + kRefusedLogIn + "/base'...\r\n\r\n   " + reply +
                           "\r\n");
  const auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u) << Transcript();
  EXPECT_NE(boxes[0].find("messagebox Error OK caption=\"Skelder\" text=\"Authentication failed.\\r\\n\""),
            std::string::npos)
      << boxes[0];
  // No record was read or written: the session never got that far.
  EXPECT_EQ(server_->Commands(), (std::vector<std::string>{"USER deployer", "PASS ****"}));
  EXPECT_EQ(RemoteRecord(), "(none)");
}

// Not even when the server quotes it back in its refusal.
TEST_F(DeployFtpFaults, PasswordNeverShowsInLogScreenOrTerminal) {
  DeployServerFaults echo;
  echo.echoPassword = true;
  SKELDER_REQUIRE(Start(kPasswordNeverShows, echo, true), Why());
  Site();
  Locations(std::string("ftp://deployer:") + kSecret + (std::string("@") + kPasswordNeverShows + "/base"));
  ASSERT_EQ(Deploy(""), kSucceeded) << last_.output << Transcript() << LogText();
  EXPECT_EQ(ListFiles(server_->root() + "/base"),
            (std::vector<std::string>{"XRDeploy.dat", "a.htm", "b.htm", "c.htm", "sub/d.htm"}));
  EXPECT_EQ(LogText().find(kSecret), std::string::npos) << LogText();
  EXPECT_EQ(Transcript().find(kSecret), std::string::npos) << Transcript();
  EXPECT_EQ(last_.output.find(kSecret), std::string::npos) << last_.output;
  EXPECT_NE(LogText().find((std::string("Deploying to '") + kPasswordNeverShows + "/base'...")), std::string::npos);

  // The terminal's plain backend, and a failing run whose error goes on the screen.
  repo_.File("a.htm", "alpha 2", kTime1 + 60);
  ASSERT_EQ(Deploy("", "yes,virtual-clock", {}, "plain"), kSucceeded) << last_.output;
  EXPECT_NE(last_.output.find((std::string(kPasswordNeverShows) + "/base")), std::string::npos) << last_.output;
  EXPECT_EQ(last_.output.find(kSecret), std::string::npos) << last_.output;
  Locations(std::string("ftp://deployer:") + kSecret + (std::string("x@") + kPasswordNeverShows + "/base"));
  ASSERT_EQ(Deploy("", "yes,virtual-clock", {}, "plain"), kFailed) << last_.output;
  EXPECT_EQ(last_.output.find(kSecret), std::string::npos) << last_.output;
  EXPECT_EQ(LogText().find(kSecret), std::string::npos) << LogText();
  EXPECT_NE(LogText().find("   Login incorrect with the password ****.\r\n"), std::string::npos) << LogText();
}

// "@" cannot be part of a password: the text after it lands in the host. That rest of the
// password is masked in the heading and never looked up as a name; the location fails clearly.
TEST_F(DeployFtpFaults, PasswordWithAnAtSignIsNeitherShownNorLookedUp) {
  SKELDER_REQUIRE(Start(kAtSignInPassword, {}, true), Why());
  Site();
  Locations((std::string("ftp://deployer:Zq9@tail-of-secret@") + kAtSignInPassword + "/base"));
  ASSERT_EQ(Deploy(""), kFailed) << last_.output << Transcript();
  const std::string refusal = "The FTP location's host name contains \"@\": a password cannot contain \"@\"";
  EXPECT_EQ(Log(), Concat({kFetchHeading,
                           {"   /a.htm", "   /b.htm", "   /c.htm", "   sub/d.htm"},
                           Heading((std::string(kAtSignInPassword) + "/base")),
                           {"   " + refusal}}));
  EXPECT_EQ(LogText().find("tail-of-secret"), std::string::npos);
  EXPECT_EQ(last_.output.find("tail-of-secret"), std::string::npos);
  ASSERT_EQ(MessageBoxes().size(), 1u);
  EXPECT_NE(MessageBoxes()[0].find("a password cannot contain"), std::string::npos);
  EXPECT_TRUE(server_->Commands().empty());
  // The terminal's confirmation page and progress lines mask it as well.
  ASSERT_EQ(Deploy("", "yes,virtual-clock", {}, "plain"), kFailed) << last_.output;
  EXPECT_EQ(last_.output.find("tail-of-secret"), std::string::npos) << last_.output;
  EXPECT_EQ(last_.output.find("Zq9"), std::string::npos) << last_.output;
}

TEST_F(DeployFtpFaults, UploadRefusedAtTheThirdFileStillStoresTheRecord) {
  DeployServerFaults faults;
  faults.readonlyDirs = {"base/locked"};
  SKELDER_REQUIRE(Start(kUploadRefused, faults), Why());
  repo_.File("a.htm", "alpha", kTime1)
      .File("b.htm", "bravo", kTime1)
      .File("locked/c.htm", "charlie", kTime1)
      .File("locked/d.htm", "delta", kTime1);
  Locations((std::string("ftp://") + kUploadRefused + "/base"));
  ASSERT_EQ(Deploy(""), kFailed) << last_.output << Transcript();
  const std::string refusal = "Not enough privileges.\r\n";
  EXPECT_EQ(Log(), Concat({kFetchHeading,
                           {"   /a.htm", "   /b.htm", "   locked/c.htm", "   locked/d.htm"},
                           Heading((std::string(kUploadRefused) + "/base")),
                           {"   /a.htm", "   /b.htm", "   locked/c.htm - Error Code: Not enough privileges.", ""}}));
  const auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u) << Transcript();
  EXPECT_NE(boxes[0].find("text=\"Not enough privileges.\\r\\n\""), std::string::npos) << boxes[0];
  // The record holds the two files sent, so the third is sent again next time.
  EXPECT_EQ(RemoteRecord(), Entry("a.htm", kTime1) + "\r\n" + Entry("b.htm", kTime1) + "\r\n");
  EXPECT_EQ(Stored(), (std::vector<std::string>{"RETR XRDeploy.dat", "STOR a.htm", "STOR b.htm", "STOR c.htm",
                                                "STOR XRDeploy.dat"}));
  EXPECT_FALSE(FileExists(server_->root() + "/base/locked/c.htm"));
}

TEST_F(DeployFtpFaults, CancelWhileATransferBlocksActsAfterThatFile) {
  DeployServerFaults faults;
  faults.slowOn = "b.htm";
  faults.slowSeconds = 4;
  SKELDER_REQUIRE(Start(kCancelWhileTransferring, faults), Why());
  Site();
  Locations((std::string("ftp://") + kCancelWhileTransferring + "/base"));
  // Turns 1-5: Continue and the four files fetched; the next few come from the connect and
  // a.htm. While b.htm's final reply is held back the client waits in pieces of 250 ms, each
  // a turn: turn 12 falls well inside that wait.
  ASSERT_EQ(Deploy("click btnOK\nat 12 click btnCancel\nanswer Yes\n"), kCancelled) << last_.output << Transcript();
  EXPECT_EQ(Log(), Concat({kFetchHeading,
                           {"   /a.htm", "   /b.htm", "   /c.htm", "   sub/d.htm"},
                           Heading((std::string(kCancelWhileTransferring) + "/base")),
                           {"   /a.htm", "   /b.htm", "   /b.htm - Cancelled by user"}}))
      << Transcript();
  const auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u) << Transcript();
  EXPECT_NE(boxes[0].find("Are you sure you want to cancell this deployment?"), std::string::npos);
  EXPECT_NE(boxes[1].find("text=\"Cancelled by User\""), std::string::npos) << boxes[1];
  // The question came while b.htm blocked: a.htm was done and b.htm finished afterwards.
  EXPECT_NE(Transcript().find("at 12 click btnCancel"), std::string::npos) << Transcript();
  EXPECT_EQ(ReadFile(server_->root() + "/base/b.htm"), "bravo");
  EXPECT_EQ(Stored(), (std::vector<std::string>{"RETR XRDeploy.dat", "STOR a.htm", "STOR b.htm", "STOR XRDeploy.dat"}));
  EXPECT_EQ(RemoteRecord(), Entry("a.htm", kTime1) + "\r\n" + Entry("b.htm", kTime1) + "\r\n");
}

TEST_F(DeployFtpFaults, ServerThatStopsAnsweringMidTransferFailsAfterTheTimeout) {
  DeployServerFaults faults;
  faults.stallOn = "c.htm";
  SKELDER_REQUIRE(Start(kServerStopsAnswering, faults), Why());
  Site();
  Locations((std::string("ftp://") + kServerStopsAnswering + "/base"));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Deploy("", "yes,virtual-clock", {{"SKELDER_FTP_TIMEOUT_MS", "1500"}}), kFailed)
      << last_.output << Transcript();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(Log(), Concat({kFetchHeading,
                           {"   /a.htm", "   /b.htm", "   /c.htm", "   sub/d.htm"},
                           Heading((std::string(kServerStopsAnswering) + "/base")),
                           {"   /a.htm", "   /b.htm", "   /c.htm - Error Code: Read Timeout"}}));
  const auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u) << Transcript();
  EXPECT_NE(boxes[0].find("text=\"Read Timeout\""), std::string::npos) << boxes[0];
  // The record went back over a fresh session and keeps the files sent before the stall.
  EXPECT_EQ(RemoteRecord(), Entry("a.htm", kTime1) + "\r\n" + Entry("b.htm", kTime1) + "\r\n");
}

// A fetch of the record that breaks off, or that would never end, is not "no record yet":
// storing an empty record over a fresh session would lose every entry (and every line that is no
// entry) the server's record had. The location fails, nothing is sent, the record stays.
TEST_F(DeployFtpFaults, ARecordFetchThatFailsLeavesTheRecordAlone) {
  struct Case {
    const char* host;
    bool dropConnection;   // the server closes the connection at the retrieve
    uint64_t recordBytes;  // else: the record's size (a sparse file), 0 for a small real one
    std::string why;       // a part of the log line
  };
  const Case cases[] = {
      {kRecordFetchDropped, true, 0,
       std::string("Could not read the deployment record XRDeploy.dat from '") + kRecordFetchDropped + "/base': "},
      {kRecordTooLarge, false, 65ull << 20, "XRDeploy.dat on the server is larger than 64 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    DeployServerFaults faults;
    if (c.dropConnection) faults.dropRetrOn = "XRDeploy.dat";
    server_.reset();
    SKELDER_REQUIRE(Start(c.host, faults), Why());
    Site();
    const std::string record = server_->root() + "/base/XRDeploy.dat";
    const std::string kept = "7=1234\r\n# kept by another tool\r\n";
    WriteFile(record, kept);
    if (c.recordBytes) fs::resize_file(record, c.recordBytes);
    Locations(std::string("ftp://") + c.host + "/base");
    ASSERT_EQ(Deploy(""), kFailed) << last_.output << Transcript();
    EXPECT_EQ(fs::file_size(record), c.recordBytes ? c.recordBytes : kept.size());
    if (!c.recordBytes) {
      EXPECT_EQ(RemoteRecord(), kept);
    }
    EXPECT_EQ(Stored(), (std::vector<std::string>{"RETR XRDeploy.dat"}));
    EXPECT_NE(LogText().find(c.why), std::string::npos) << LogText();
    EXPECT_EQ(MessageBoxes().size(), 1u);
  }
}

TEST_F(DeployFtpFaults, DirectoryLocationThenFtpLocationInOneRun) {
  SKELDER_REQUIRE(Start(kFolderThenFtp, {}), Why());
  Site();
  const std::string dir = work_ / "web";
  // The FTP location comes first in the list; the directory pass still runs first.
  Locations((std::string("ftp://") + kFolderThenFtp + "/base,") + dir);
  ASSERT_EQ(Deploy(""), kSucceeded) << last_.output << Transcript();
  const std::vector<std::string> shown = {"   /a.htm", "   /b.htm", "   /c.htm", "   sub/d.htm"};
  EXPECT_EQ(Log(), Concat({kFetchHeading, shown, Heading(dir + "/"), shown,
                           Heading((std::string(kFolderThenFtp) + "/base")), shown}));
  const std::vector<std::string> files = {"XRDeploy.dat", "a.htm", "b.htm", "c.htm", "sub/d.htm"};
  EXPECT_EQ(ListFiles(dir), files);
  EXPECT_EQ(ListFiles(server_->root() + "/base"), files);
  for (const auto& rel : {"a.htm", "c.htm", "sub/d.htm"})
    EXPECT_EQ(ReadFile(server_->root() + "/base/" + rel), ReadFile(dir + "/" + rel)) << rel;
  EXPECT_EQ(RemoteRecord(), ReadFile(dir + "/XRDeploy.dat"));
}

// Two FTP locations in one run share the one FTP module: the second replaces the base
// directory and the progress target of the first. The second names no path: its base is
// the empty argument of "CWD ", which pyftpdlib takes as its root.
TEST_F(DeployFtpFaults, SecondFtpLocationReusesTheModuleWithItsOwnBase) {
  SKELDER_REQUIRE(Start(kSecondFtpLocation, {}), Why());
  repo_.File("a.htm", "alpha", kTime1).File("sub/d.htm", "delta", kTime1);
  Locations((std::string("ftp://") + kSecondFtpLocation + "/base,ftp://" + kSecondFtpLocation));
  ASSERT_EQ(Deploy(""), kSucceeded) << last_.output << Transcript() << LogText();
  const std::vector<std::string> shown = {"   /a.htm", "   sub/d.htm"};
  EXPECT_EQ(Log(), Concat({kFetchHeading, shown, Heading((std::string(kSecondFtpLocation) + "/base")), shown,
                           Heading(kSecondFtpLocation), shown}));
  EXPECT_EQ(ListFiles(server_->root() + "/base"), (std::vector<std::string>{"XRDeploy.dat", "a.htm", "sub/d.htm"}));
  EXPECT_TRUE(FileExists(server_->root() + "/a.htm"));
  EXPECT_TRUE(FileExists(server_->root() + "/sub/d.htm"));
  EXPECT_EQ(ReadFile(server_->root() + "/XRDeploy.dat"), RemoteRecord());
  // One log-in per location, the second with its empty base directory.
  std::vector<std::string> logins;
  for (const auto& c : server_->Commands())
    if (c.rfind("USER", 0) == 0 || c.rfind("SYST", 0) == 0) logins.push_back(c);
  EXPECT_EQ(logins, (std::vector<std::string>{"USER anonymous", "SYST", "USER anonymous", "SYST"}));
  const auto all = server_->Commands();
  EXPECT_NE(std::find(all.begin(), all.end(), "CWD "), all.end());
}

}  // namespace
}  // namespace skelder::test
