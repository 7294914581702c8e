// ardmoor, run as a user runs it: a separate process over a repository on disk.
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host/xr_vcs_types.h"
#include "hostsim_fixture.h"
#include "platform/dynlib.h"
#include "test_support.h"

namespace fs = std::filesystem;
using skelder::test::HostSimUser;
using skelder::test::NativePath;
using skelder::test::ReadFile;
using skelder::test::TempDir;
using skelder::test::WriteFile;

namespace {

struct Result {
  int status;
  std::string output;
};

// Runs ardmoor in `dir` (its working folder) with the arguments and no input; stderr is captured
// too. Line ends come back as "\n": a Windows console program's text output ends them CR LF.
Result Ardmoor(const std::string& dir, std::vector<std::string> args) {
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  args.insert(args.begin(), skelder::test::BinProgram("ardmoor"));
  Result r;
  r.status = skelder::test::RunProgram(args, &r.output);
  fs::current_path(before);
#ifdef _WIN32
  for (size_t at = 0; (at = r.output.find("\r\n", at)) != std::string::npos;) r.output.erase(at, 1);
#endif
  return r;
}

// "path -> id" from the output of `ardmoor ids`.
std::map<std::string, std::string> Ids(const std::string& listing) {
  std::map<std::string, std::string> ids;
  std::istringstream in(listing);
  std::string kind, id, path;
  while (std::getline(in, kind, '\t') && std::getline(in, id, '\t') && std::getline(in, path)) {
    path = path.substr(0, path.find('\t'));
    ids[kind + " " + path] = id;
  }
  return ids;
}

class Ardmoor_ : public ::testing::Test {
 protected:
  HostSimUser user{false};  // ardmoor, a process of its own, writes the install folder into the registry
  TempDir tmp;
  std::string site = tmp / "site";
  void SetUp() override {
    WriteFile(site + "/index.htm", "<html/>");
    WriteFile(site + "/img/logo.gif", "GIF89a");
    WriteFile(site + "/img/icons/a.png", "png");
    ASSERT_EQ(Ardmoor(tmp.path(), {"init", "site"}).status, 0);
  }
};

// Windows file names cannot hold control characters, so no such name reaches ardmoor there.
#ifndef _WIN32
TEST_F(Ardmoor_, NamesWithControlCharactersReachTheTerminalEscaped) {
  WriteFile(site + "/a\x1b]0;owned\x07\nfile\t9\t$/fake.htm", "x");
  Result r = Ardmoor(site, {"ids"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("$/a\\x1B]0;owned\\x07\\nfile\\t9\\t$/fake.htm\n"), std::string::npos) << r.output;
  EXPECT_EQ(Ids(r.output).count("file $/fake.htm"), 0u) << r.output;
}
#endif

TEST_F(Ardmoor_, IdsStayTheSameAcrossProcessesAndMatchTheStandInHost) {
  Result first = Ardmoor(site, {"ids"});
  ASSERT_EQ(first.status, 0) << first.output;
  auto before = Ids(first.output);
  ASSERT_EQ(before.size(), 6u) << first.output;
  EXPECT_EQ(first.output.substr(0, 8), "folder\t1") << "the root comes first";

  fs::remove(site + "/index.htm");
  WriteFile(site + "/img/new.css", "x");
  Result second = Ardmoor(tmp.path(), {"--repository", "site", "ids"});
  ASSERT_EQ(second.status, 0) << second.output;
  auto after = Ids(second.output);
  for (const auto& [path, id] : before)
    if (path != NativePath("file $/index.htm")) {
      EXPECT_EQ(after[path], id) << path;
    }
  EXPECT_EQ(after.count(NativePath("file $/index.htm")), 0u);
  ASSERT_EQ(after.count(NativePath("file $/img/new.css")), 1u);
  for (const auto& [path, id] : before) EXPECT_NE(after[NativePath("file $/img/new.css")], id);

  // The stand-in library in this process hands out the same ids.
  skelder::test::ScopedEnv repoEnv("ARDMOOR_REPOSITORY", site);
  skelder::platform::DynamicLibrary lib(NativePath(skelder::test::BinDir() + "/KVOMain.Dll"));
  ASSERT_TRUE(lib.Loaded()) << skelder::platform::LastLoadError();
  auto info = lib.Function<skelder::host::TXRGetObjectInfo>("XRGetObjectInfo");
  ASSERT_NE(info, nullptr);
  char b1[512], b2[1024], text[100];
  int32_t size = sizeof text, type = 0;
  ASSERT_EQ(info(std::stoi(after[NativePath("folder $/img/icons")]), b1, b2, text, &size, &type), 0);
  EXPECT_STREQ(b1, "icons");
  EXPECT_EQ(type, skelder::host::kObjectTypeFolder);
}

TEST_F(Ardmoor_, NotesLocksGroupsAndPermissionsAreStored) {
  WriteFile(tmp / "notes.txt", "[Web Folder]\nDeployTo=/srv/www\n");
  ASSERT_EQ(Ardmoor(site, {"notes", "img", "--set", tmp / "notes.txt"}).status, 0);
  Result notes = Ardmoor(site, {"notes", NativePath("$/img")});
  EXPECT_EQ(notes.output, "[Web Folder]\r\nDeployTo=/srv/www\r\n") << "kept with CR LF line ends";
  EXPECT_EQ(Ardmoor(site + "/img/icons", {"notes", ".."}).output, notes.output) << "a path on disk, from a subfolder";

  ASSERT_EQ(Ardmoor(site, {"lock", "img/logo.gif", "Ann Lee"}).status, 0);
  Result ids = Ardmoor(site, {"ids"});
  EXPECT_NE(ids.output.find(NativePath("$/img/logo.gif") + "\tAnn Lee\n"), std::string::npos) << ids.output;
  ASSERT_EQ(Ardmoor(site, {"unlock", site + "/img/logo.gif"}).status, 0);
  EXPECT_EQ(Ardmoor(site, {"ids"}).output.find("Ann Lee"), std::string::npos);

  ASSERT_EQ(Ardmoor(site, {"group", "htm;asp"}).status, 0);
  ASSERT_EQ(Ardmoor(site, {"group", ".css"}).status, 0);
  EXPECT_EQ(Ardmoor(site, {"group"}).output, "htm;asp\ncss\n");

  ASSERT_EQ(Ardmoor(site, {"permit", "img", "off"}).status, 0);
  std::string meta = ReadFile(site + "/.ardmoor/repository.dat");
  EXPECT_NE(meta.find("deny " + Ids(Ardmoor(site, {"ids"}).output)[NativePath("folder $/img")] + "\n"),
            std::string::npos);
  ASSERT_EQ(Ardmoor(site, {"permit", "img", "on"}).status, 0);
  EXPECT_EQ(ReadFile(site + "/.ardmoor/repository.dat").find("deny "), std::string::npos);
}

// Usage errors exit 64 (as sysexits has it), apart from the deployment's own 0 to 3.
TEST_F(Ardmoor_, BadUseGetsAClearMessageAndItsOwnStatus) {
  constexpr int kUsage = 64;
  Result r = Ardmoor(tmp.path(), {"ids"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Not inside an Ardmoor repository"), std::string::npos) << r.output;
  r = Ardmoor(tmp.path(), {"frobnicate", "site"});
  EXPECT_EQ(r.status, kUsage);
  EXPECT_EQ(r.output, "ardmoor: unknown command 'frobnicate'; see 'ardmoor --help'\n")
      << "before looking for a repository";
  r = Ardmoor(site, {"notes", "nowhere"});
  EXPECT_EQ(r.status, kUsage);
  EXPECT_EQ(r.output, "ardmoor: no folder nowhere in the repository\n");
  r = Ardmoor(site, {"notes", "a\x1b]0;owned\x07"});  // what was typed comes back escaped
  EXPECT_EQ(r.output, "ardmoor: no folder a\\x1B]0;owned\\x07 in the repository\n");
  r = Ardmoor(site, {"notes", tmp.path()});
  EXPECT_EQ(r.status, kUsage);
  EXPECT_NE(r.output.find("is outside the repository"), std::string::npos) << r.output;
  EXPECT_EQ(Ardmoor(site, {"permit", "img", "maybe"}).status, kUsage);
  EXPECT_EQ(Ardmoor(site, {"lock", "img/logo.gif"}).status, kUsage);
  EXPECT_EQ(Ardmoor(site, {"frobnicate"}).status, kUsage);
  EXPECT_EQ(Ardmoor(site, {"ids", "--bogus"}).status, kUsage);
  r = Ardmoor(site, {"deploy", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output.rfind("usage: ardmoor [--repository DIR] deploy FOLDER", 0), 0u) << r.output;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--ui", "fancy"}, std::vector<std::string>{"--script", tmp / "no-such-script"},
        std::vector<std::string>{"--ui-options", "bogus"}}) {
    std::vector<std::string> all = {"deploy", "."};
    all.insert(all.end(), args.begin(), args.end());
    r = Ardmoor(site, all);
    EXPECT_EQ(r.status, kUsage) << r.output;
    EXPECT_NE(r.output.find(args[0] == "--ui" ? "takes terminal, plain or scripted" : "it takes yes, include-locked"),
              std::string::npos)
        << r.output;
  }
  r = Ardmoor(site, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("64"), std::string::npos) << "the help names the status: " << r.output;
  EXPECT_EQ(Ardmoor(site, {}).status, kUsage);
}

// A folder or file named by its path on disk finds its repository from anywhere.
TEST_F(Ardmoor_, APathArgumentFindsItsRepositoryFromOutside) {
  WriteFile(tmp / "notes.txt", "[Web Folder]\nDeployTo=/srv/www\n");
  ASSERT_EQ(Ardmoor(tmp.path(), {"notes", site + "/img", "--set", tmp / "notes.txt"}).status, 0);
  EXPECT_EQ(Ardmoor(tmp.path(), {"notes", site + "/img"}).output, "[Web Folder]\r\nDeployTo=/srv/www\r\n");
  ASSERT_EQ(Ardmoor(tmp.path(), {"lock", site + "/img/logo.gif", "ann"}).status, 0);
  EXPECT_NE(Ardmoor(site, {"ids"}).output.find("\tann\n"), std::string::npos);
}

// Notes are shown masked; set again from that copy they keep the stored passwords.
TEST_F(Ardmoor_, NotesShowFtpPasswordsMaskedAndSettingTheMaskedCopyKeepsThem) {
  WriteFile(tmp / "notes.txt", "[Web Folder]\nDeployTo=/srv/www,ftp://bob:S3cretPw@host/pub\n");
  ASSERT_EQ(Ardmoor(site, {"notes", ".", "--set", tmp / "notes.txt"}).status, 0);
  Result notes = Ardmoor(site, {"notes", "."});
  EXPECT_EQ(notes.output.find("S3cretPw"), std::string::npos) << notes.output;
  EXPECT_NE(notes.output.find("ftp://bob:****@host/pub"), std::string::npos) << notes.output;
  EXPECT_NE(Ardmoor(site, {"notes", "--help"}).output.find("****"), std::string::npos) << "the help says it masks";
  const std::string stored = "[Web Folder]\r\nDeployTo=/srv/www,ftp://bob:S3cretPw@host/pub\r\n";
  EXPECT_EQ(Ardmoor(site, {"notes", ".", "--show-passwords"}).output, stored);

  // The documented way to edit: the masked copy, changed, set again.
  WriteFile(tmp / "edited.txt", notes.output + "Extra=1\n");
  ASSERT_EQ(Ardmoor(site, {"notes", ".", "--set", tmp / "edited.txt"}).status, 0);
  EXPECT_EQ(Ardmoor(site, {"notes", ".", "--show-passwords"}).output, stored + "Extra=1\r\n");
  // A mask for a location with no stored password is refused, and nothing changes.
  WriteFile(tmp / "other.txt", "[Web Folder]\nDeployTo=ftp://eve:****@host/pub\n");
  Result refused = Ardmoor(site, {"notes", ".", "--set", tmp / "other.txt"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("eve@host"), std::string::npos) << refused.output;
  EXPECT_EQ(Ardmoor(site, {"notes", ".", "--show-passwords"}).output, stored + "Extra=1\r\n");
}

TEST_F(Ardmoor_, DeploysAFolderThroughTheAddinsExports) {
  SKELDER_REQUIRE(skelder::test::FileExists(skelder::test::BinDir() + "/" + skelder::test::AddinFileName()),
                  "the add-in is not built");
  const std::string out = tmp / "www";
  fs::create_directories(out);
  WriteFile(tmp / "notes.txt", "[Web Folder]\nDeployTo=" + out + "\nEnabled=1\n");
  ASSERT_EQ(Ardmoor(site, {"notes", ".", "--set", tmp / "notes.txt"}).status, 0);
  // A subfolder is not a web folder of its own: the message names the one above it.
  Result sub = Ardmoor(site + "/img/icons", {"deploy", ".", "--ui", "plain"});
  EXPECT_EQ(sub.status, 3);
  EXPECT_NE(sub.output.find("is not a web folder"), std::string::npos) << sub.output;
  EXPECT_NE(sub.output.find("it lies in the web folder $, which deploys it"), std::string::npos) << sub.output;
  ASSERT_EQ(Ardmoor(site, {"lock", "img/icons/a.png", "bob"}).status, 0);
  // --yes alone never publishes a file someone holds locked: the question takes No.
  Result r = Ardmoor(site, {"deploy", ".", "--ui", "plain", "--ui-options", "virtual-clock", "--yes"});
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_FALSE(skelder::test::FileExists(out + "/index.htm")) << r.output;
  r = Ardmoor(site, {"deploy", ".", "--ui", "plain", "--ui-options", "virtual-clock", "--yes", "--include-locked",
                     "--install-dir", skelder::test::BinDir()});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(ReadFile(out + "/index.htm"), "<html/>");
  EXPECT_EQ(ReadFile(out + "/img/logo.gif"), "GIF89a");
  EXPECT_EQ(ReadFile(out + "/img/icons/a.png"), "png") << "the locked file was taken with --include-locked";
  EXPECT_EQ(user.InstallDir(), skelder::test::BinDir());
  // Plain output lists, per location, what was sent and a summary, not every file looked at.
  const std::string shownLogo = NativePath("   img/logo.gif");
  EXPECT_NE(r.output.find(shownLogo + "\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("   3 sent, 0 unchanged, 0 failed\n"), std::string::npos) << r.output;
  r = Ardmoor(site, {"deploy", ".", "--ui", "plain", "--ui-options", "virtual-clock", "--yes", "--include-locked"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find(shownLogo), std::string::npos) << "nothing was sent: " << r.output;
  EXPECT_NE(r.output.find("   0 sent, 3 unchanged, 0 failed\n"), std::string::npos) << r.output;

  // By id, and a failing check-out makes the exit status say so.
  WriteFile(site + "/.ardmoor/repository.dat",
            ReadFile(site + "/.ardmoor/repository.dat") + "fault checkout-fail logo.gif\n");
  r = Ardmoor(site, {"deploy", "1", "--ui", "plain", "--ui-options", "virtual-clock", "--yes", "--include-locked"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("The repository refused to check out the file: logo.gif"), std::string::npos) << r.output;
  // The log's own path follows the outcome.
  EXPECT_NE(r.output.find("Log: " + skelder::test::BinDir()), std::string::npos) << r.output;
}

}  // namespace
