// The stand-in host's metadata store: ids that survive, text that round-trips, atomic writes.
#include "hostsim_repository.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.h"

namespace fs = std::filesystem;
using skelder::hostsim::EscapeField;
using skelder::hostsim::Repository;
using skelder::hostsim::RepositoryError;
using skelder::hostsim::UnescapeField;
using skelder::test::TempDir;
using skelder::test::WriteFile;

namespace {

TEST(HostSimEscaping, RoundTripsControlCharactersAndBackslashes) {
  for (std::string s : {std::string(""), std::string("a\\b"), std::string("line1\r\nline2\n"),
                        std::string("\\r not CR"), std::string("\\"), std::string("trailing\r")}) {
    std::string e = EscapeField(s);
    EXPECT_EQ(e.find('\n'), std::string::npos);
    EXPECT_EQ(e.find('\r'), std::string::npos);
    EXPECT_EQ(UnescapeField(e), s);
  }
  EXPECT_THROW(UnescapeField("ends\\"), RepositoryError);
  EXPECT_THROW(UnescapeField("\\t"), RepositoryError);
}

class HostSimStore : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string dir = tmp / "web";
  void SetUp() override {
    WriteFile(dir + "/index.htm", "i");
    WriteFile(dir + "/img/logo.gif", "g");
    WriteFile(dir + "/img/a b/c.txt", "c");
  }
};

TEST_F(HostSimStore, IdsSurviveReopeningAddingAndRemoving) {
  Repository first = Repository::Init(dir);
  const int32_t root = first.FolderByRel("")->id;
  const int32_t img = first.FolderByRel("img")->id;
  const int32_t logo = first.FileByRel("img/logo.gif")->id;
  const int32_t index = first.FileByRel("index.htm")->id;
  EXPECT_NE(logo, img);
  EXPECT_NE(logo, index);

  fs::remove(dir + "/index.htm");
  WriteFile(dir + "/aaa.htm", "new");
  Repository second = Repository::Open(dir);
  EXPECT_TRUE(second.FileByRel("index.htm") == nullptr) << "gone from disk, not served";
  EXPECT_EQ(second.FolderByRel("")->id, root);
  EXPECT_EQ(second.FolderByRel("img")->id, img);
  EXPECT_EQ(second.FileByRel("img/logo.gif")->id, logo);
  const int32_t aaa = second.FileByRel("aaa.htm")->id;
  EXPECT_GT(aaa, logo) << "new entries get new ids, never an old one";
  second.Save();

  // A file that comes back keeps the id it had.
  WriteFile(dir + "/index.htm", "back");
  Repository third = Repository::Open(dir);
  EXPECT_EQ(third.FileByRel("index.htm")->id, index);
  EXPECT_EQ(third.FileByRel("aaa.htm")->id, aaa);

  // Init on an existing repository keeps its ids.
  EXPECT_EQ(Repository::Init(dir).FileByRel("img/logo.gif")->id, logo);
}

TEST_F(HostSimStore, MetadataRoundTripsNotesLocksPermissionsGroupsAndFaults) {
  Repository repo = Repository::Init(dir);
  int32_t img = repo.FolderByRel("img")->id;
  int32_t logo = repo.FileByRel("img/logo.gif")->id;
  const std::string notes = "[Web Folder]\r\nDeployTo=C:\\web,ftp://h/p\r\nEnabled=1\r\n\\n literal\n";
  repo.SetNotes(img, notes);
  repo.SetLock(logo, "bob smith");
  repo.SetDeployAllowed(img, false);
  repo.AddGroup("htm;ASP");
  repo.AddFault("checkout-fail", "a b/c.txt");
  repo.Save();

  Repository back = Repository::Open(dir);
  EXPECT_EQ(back.Notes(img), notes);
  EXPECT_EQ(back.LockHolder(logo), "bob smith");
  EXPECT_FALSE(back.DeployAllowed(img));
  EXPECT_TRUE(back.DeployAllowed(back.FolderByRel("")->id));
  EXPECT_EQ(back.GroupExtensionsFor("x.asp"), ".htm;.asp");
  EXPECT_TRUE(back.HasFault("checkout-fail", "a b/c.txt"));
  EXPECT_FALSE(back.HasFault("checkout-fail", "c.txt"));
  EXPECT_EQ(back.FolderByRel("img/a b")->name, "a b");
}

TEST_F(HostSimStore, SavesReplaceTheFileByRenameLeaveNoTemporaryAndOnlyTheOwnerReads) {
  Repository repo = Repository::Init(dir);
  const std::string meta = repo.MetadataPath();
  const std::string before = skelder::test::ReadFile(meta);
  // A second name for the old file: an in-place rewrite would change what it shows.
  const std::string link = tmp / "old.dat";
  fs::create_hard_link(meta, link);
  repo.SetNotes(repo.FolderByRel("")->id, "changed");
  repo.Save();
  EXPECT_EQ(skelder::test::ReadFile(link), before);
  EXPECT_NE(skelder::test::ReadFile(meta), before);
  for (const auto& e : fs::directory_iterator(fs::path(meta).parent_path()))
    EXPECT_EQ(e.path().filename().string(), "repository.dat");
#ifndef _WIN32
  // Notes hold FTP passwords: only the owner reads the metadata, whatever the umask.
  const mode_t umaskBefore = umask(0);
  repo.SetNotes(repo.FolderByRel("")->id, "ftp://u:secret@host/");
  repo.Save();
  umask(umaskBefore);
  struct stat st {};
  ASSERT_EQ(stat(meta.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST_F(HostSimStore, FailedSaveKeepsTheOldMetadata) {
  Repository repo = Repository::Init(dir);
  const std::string meta = repo.MetadataPath();
  const std::string before = skelder::test::ReadFile(meta);
  // A directory where the temporary file would go makes the write fail even for root.
  fs::create_directory(meta + ".tmp" + std::to_string(getpid()));
  repo.SetNotes(repo.FolderByRel("")->id, "lost?");
  EXPECT_THROW(repo.Save(), RepositoryError);
  EXPECT_EQ(skelder::test::ReadFile(meta), before);
}

TEST_F(HostSimStore, RejectsWhatIsNotARepositoryOrIsMalformed) {
  EXPECT_THROW(Repository::Open(dir), RepositoryError);
  EXPECT_THROW(Repository::Init(tmp / "missing"), RepositoryError);
  Repository::Init(dir);
  const std::string meta = dir + "/.ardmoor/repository.dat";
  for (const char* bad :
       {"folder 1\n", "version 2\n", "version 1\nfolder 1 a\nfolder 2 a\n", "version 1\nfolder 1 a\nfile 1 b\n",
        "version 1\nbogus 1\n", "version 1\nfile 3 /etc/passwd\n", "version 1\nfolder 99999999999 a\n"}) {
    WriteFile(meta, bad);
    EXPECT_THROW(Repository::Open(dir), RepositoryError) << bad;
  }
}

}  // namespace
