// ardmoor, run as a user runs it: a separate process over a repository on disk.
#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host/xr_vcs_types.h"
#include "hostsim_fixture.h"
#include "test_support.h"

namespace fs = std::filesystem;
using skelder::test::HostSimUser;
using skelder::test::ReadFile;
using skelder::test::RunCommand;
using skelder::test::TempDir;
using skelder::test::WriteFile;

namespace {

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Result {
  int status;
  std::string output;
};

// Runs ardmoor in `dir` with the arguments (already quoted where needed); stderr is captured too.
Result Ardmoor(const std::string& dir, const std::string& args) {
  Result r;
  std::string cmd = "cd " + Quote(dir) + " && " + Quote(skelder::test::BinDir() + "/ardmoor") + " " + args +
                    " </dev/null 2>&1";
  r.status = RunCommand(cmd, &r.output);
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
  HostSimUser user;
  TempDir tmp;
  std::string site = tmp / "site";
  void SetUp() override {
    WriteFile(site + "/index.htm", "<html/>");
    WriteFile(site + "/img/logo.gif", "GIF89a");
    WriteFile(site + "/img/icons/a.png", "png");
    ASSERT_EQ(Ardmoor(tmp.path(), "init site").status, 0);
  }
};

TEST_F(Ardmoor_, NamesWithControlCharactersReachTheTerminalEscaped) {
  WriteFile(site + "/a\x1b]0;owned\x07\nfile\t9\t$/fake.htm", "x");
  Result r = Ardmoor(site, "ids");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("$/a\\x1B]0;owned\\x07\\nfile\\t9\\t$/fake.htm\n"), std::string::npos) << r.output;
  EXPECT_EQ(Ids(r.output).count("file $/fake.htm"), 0u) << r.output;
}

TEST_F(Ardmoor_, IdsStayTheSameAcrossProcessesAndMatchTheStandInHost) {
  Result first = Ardmoor(site, "ids");
  ASSERT_EQ(first.status, 0) << first.output;
  auto before = Ids(first.output);
  ASSERT_EQ(before.size(), 6u) << first.output;
  EXPECT_EQ(first.output.substr(0, 8), "folder\t1") << "the root comes first";

  fs::remove(site + "/index.htm");
  WriteFile(site + "/img/new.css", "x");
  Result second = Ardmoor(tmp.path(), "--repository site ids");
  ASSERT_EQ(second.status, 0) << second.output;
  auto after = Ids(second.output);
  for (const auto& [path, id] : before)
    if (path != "file $/index.htm") {
      EXPECT_EQ(after[path], id) << path;
    }
  EXPECT_EQ(after.count("file $/index.htm"), 0u);
  ASSERT_EQ(after.count("file $/img/new.css"), 1u);
  for (const auto& [path, id] : before) EXPECT_NE(after["file $/img/new.css"], id);

  // The stand-in library in this process hands out the same ids.
  skelder::test::ScopedEnv repoEnv("ARDMOOR_REPOSITORY", site);
  void* lib = dlopen((skelder::test::BinDir() + "/KVOMain.Dll").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr);
  auto info = reinterpret_cast<skelder::host::TXRGetObjectInfo>(dlsym(lib, "XRGetObjectInfo"));
  char b1[512], b2[1024], text[100];
  int32_t size = sizeof text, type = 0;
  ASSERT_EQ(info(std::stoi(after["folder $/img/icons"]), b1, b2, text, &size, &type), 0);
  EXPECT_STREQ(b1, "icons");
  EXPECT_EQ(type, skelder::host::kObjectTypeFolder);
  dlclose(lib);
}

TEST_F(Ardmoor_, NotesLocksGroupsAndPermissionsAreStored) {
  WriteFile(tmp / "notes.txt", "[Web Folder]\nDeployTo=/srv/www\n");
  ASSERT_EQ(Ardmoor(site, "notes img --set " + Quote(tmp / "notes.txt")).status, 0);
  Result notes = Ardmoor(site, "notes '$/img'");
  EXPECT_EQ(notes.output, "[Web Folder]\r\nDeployTo=/srv/www\r\n") << "kept with CR LF line ends";
  EXPECT_EQ(Ardmoor(site + "/img/icons", "notes ..").output, notes.output) << "a path on disk, from a subfolder";

  ASSERT_EQ(Ardmoor(site, "lock img/logo.gif 'Ann Lee'").status, 0);
  Result ids = Ardmoor(site, "ids");
  EXPECT_NE(ids.output.find("$/img/logo.gif\tAnn Lee\n"), std::string::npos) << ids.output;
  ASSERT_EQ(Ardmoor(site, "unlock " + Quote(site + "/img/logo.gif")).status, 0);
  EXPECT_EQ(Ardmoor(site, "ids").output.find("Ann Lee"), std::string::npos);

  ASSERT_EQ(Ardmoor(site, "group 'htm;asp'").status, 0);
  ASSERT_EQ(Ardmoor(site, "group .css").status, 0);
  EXPECT_EQ(Ardmoor(site, "group").output, "htm;asp\ncss\n");

  ASSERT_EQ(Ardmoor(site, "permit img off").status, 0);
  std::string meta = ReadFile(site + "/.ardmoor/repository.dat");
  EXPECT_NE(meta.find("deny " + Ids(Ardmoor(site, "ids").output)["folder $/img"] + "\n"), std::string::npos);
  ASSERT_EQ(Ardmoor(site, "permit img on").status, 0);
  EXPECT_EQ(ReadFile(site + "/.ardmoor/repository.dat").find("deny "), std::string::npos);
}

TEST_F(Ardmoor_, BadUseGetsAClearMessageAndAStatus) {
  Result r = Ardmoor(tmp.path(), "ids");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Not inside an Ardmoor repository"), std::string::npos) << r.output;
  r = Ardmoor(site, "notes nowhere");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, "ardmoor: no folder nowhere in the repository\n");
  r = Ardmoor(site, "notes " + Quote(tmp.path()));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("is outside the repository"), std::string::npos) << r.output;
  EXPECT_EQ(Ardmoor(site, "permit img maybe").status, 2);
  EXPECT_EQ(Ardmoor(site, "lock img/logo.gif").status, 2);
  EXPECT_EQ(Ardmoor(site, "frobnicate").status, 2);
  EXPECT_EQ(Ardmoor(site, "ids --bogus").status, 2);
  r = Ardmoor(site, "deploy --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output.rfind("usage: ardmoor [--repository DIR] deploy FOLDER", 0), 0u) << r.output;
  EXPECT_EQ(Ardmoor(site, "--help").status, 0);
  EXPECT_EQ(Ardmoor(site, "").status, 2);
}

TEST_F(Ardmoor_, NotesShowFtpPasswordsMasked) {
  WriteFile(tmp / "notes.txt", "[Web Folder]\nDeployTo=/srv/www,ftp://bob:S3cretPw@host/pub\n");
  ASSERT_EQ(Ardmoor(site, "notes . --set " + Quote(tmp / "notes.txt")).status, 0);
  Result notes = Ardmoor(site, "notes .");
  EXPECT_EQ(notes.output.find("S3cretPw"), std::string::npos) << notes.output;
  EXPECT_NE(notes.output.find("ftp://bob:****@host/pub"), std::string::npos) << notes.output;
  EXPECT_NE(ReadFile(site + "/.ardmoor/repository.dat").find("S3cretPw"), std::string::npos)
      << "the stored notes keep the password";
}

TEST_F(Ardmoor_, DeploysAFolderThroughTheAddinsExports) {
  SKELDER_REQUIRE(skelder::test::FileExists(skelder::test::BinDir() + "/Skelder.so"), "the add-in is not built");
  const std::string out = tmp / "www";
  fs::create_directories(out);
  WriteFile(tmp / "notes.txt", "[Web Folder]\nDeployTo=" + out + "\nEnabled=1\n");
  ASSERT_EQ(Ardmoor(site, "notes . --set " + Quote(tmp / "notes.txt")).status, 0);
  ASSERT_EQ(Ardmoor(site, "lock img/icons/a.png bob").status, 0);
  Result r = Ardmoor(site, "deploy . --ui plain --ui-options virtual-clock --yes --install-dir " +
                               Quote(skelder::test::BinDir()));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(ReadFile(out + "/index.htm"), "<html/>");
  EXPECT_EQ(ReadFile(out + "/img/logo.gif"), "GIF89a");
  EXPECT_EQ(ReadFile(out + "/img/icons/a.png"), "png") << "the locked file was taken after the Yes";
  EXPECT_EQ(user.InstallDir(), skelder::test::BinDir());

  // By id, and a failing check-out makes the exit status say so.
  WriteFile(site + "/.ardmoor/repository.dat",
            ReadFile(site + "/.ardmoor/repository.dat") + "fault checkout-fail logo.gif\n");
  r = Ardmoor(site, "deploy 1 --ui plain --ui-options virtual-clock --yes");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("The repository refused to check out the file: logo.gif"), std::string::npos) << r.output;
}

}  // namespace
