#include "deploy/deploy_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deploy/deploy_dialog_seam.h"
#include "test_support.h"

namespace skelder::deploy {
namespace {

using test::NativePath;

struct HostFile {
  std::string name;
  std::string lockHolder;
  int32_t fileId;
  int32_t folderId;
};

// Drives the file item function the way the host does: stops at the first refusal.
void Enumerate(TFileCollector& collector, const std::vector<HostFile>& files) {
  for (const HostFile& f : files)
    if (!CollectFile(&collector, f.name, "", f.lockHolder, f.fileId, f.folderId, 0, 0, 0, 0, 0, 0, 0, 0, 0)) return;
}

std::vector<std::string> Names(const TFileList& files) {
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.Name);
  return names;
}

std::vector<std::string> Paths(const TFolderList& folders) {
  std::vector<std::string> paths;
  for (const auto& f : folders) paths.push_back(f.Path);
  return paths;
}

TEST(CollectFileTest, LockedFileAcceptedOnSecondPassGivesEachFileOnce) {
  const std::vector<HostFile> host = {
      {"a.htm", "", 1, 10}, {"b.htm", "", 2, 10}, {"c.htm", "alice", 3, 10}, {"d.htm", "", 4, 10}};
  TFileList files;
  TFileCollector collector;
  collector.Files = &files;
  Enumerate(collector, host);
  EXPECT_TRUE(collector.LockedFileSeen);
  EXPECT_EQ(Names(files), (std::vector<std::string>{"a.htm", "b.htm"}));

  files.clear();
  collector.TakeLockedFiles = true;
  Enumerate(collector, host);
  EXPECT_EQ(Names(files), (std::vector<std::string>{"a.htm", "b.htm", "c.htm", "d.htm"}));
  EXPECT_EQ(files[2].Info.FileId, 3);
  EXPECT_EQ(files[2].Info.FolderId, 10);
}

TEST(FilterFoldersTest, KeepsTheFolderAndItsSubfoldersAsRelativePaths) {
  // The host reports folder paths with the platform's separator.
  TFolderList folders = {{"/repo", 1},          {"/repo/web", 2},         {"/repo/web/img", 3},
                         {"/repo/website", 4},  {"/repo/web/img/x/y", 5}, {"/Repo/web/css", 6},
                         {"/repo/other/web", 7}};
  for (auto& folder : folders) folder.Path = NativePath(folder.Path);
  FilterFolders(folders, NativePath("/repo/web"));
  EXPECT_EQ(Paths(folders), (std::vector<std::string>{"", "img", NativePath("img/x/y")}));
  EXPECT_EQ(folders[0].Id, 2);
  EXPECT_EQ(folders[1].Id, 3);
  EXPECT_EQ(folders[2].Id, 5);
}

TEST(FilterFoldersTest, FolderPathWithTrailingSeparatorOrEmpty) {
  TFolderList rooted = {{NativePath("/"), 1}, {NativePath("/a"), 2}, {NativePath("/a/b"), 3}};
  FilterFolders(rooted, NativePath("/"));
  EXPECT_EQ(Paths(rooted), (std::vector<std::string>{"", "a", NativePath("a/b")}));

  TFolderList relative = {{"", 1}, {NativePath("/a"), 2}, {"b", 3}};
  FilterFolders(relative, "");
  EXPECT_EQ(Paths(relative), (std::vector<std::string>{"", "a"}));
}

TEST(FilterFilesTest, DropsFilesWhoseFolderWasDroppedAndKeepsOrder) {
  TFolderList folders = {{"", 2}, {"img", 3}, {"img-dup", 3}};
  TFileList files = {
      {"z.htm", {3, 1}}, {"sibling.htm", {4, 2}}, {"a.htm", {2, 3}}, {"outside.htm", {99, 4}}, {"b.htm", {3, 5}}};
  FilterFiles(files, folders);
  EXPECT_EQ(Names(files), (std::vector<std::string>{"z.htm", "a.htm", "b.htm"}));
  // The shown name uses the first folder entry carrying the id.
  const std::string text = DescribeDeployLists("Web", "", files, folders);
  EXPECT_NE(text.find(NativePath("  1 3 img/z.htm\n")), std::string::npos) << text;
  EXPECT_NE(text.find(NativePath("  3 2 /a.htm\n")), std::string::npos) << text;
}

TEST(HandleCommandTest, OnlyDeployInAnyLetterCaseIsHandled) {
  // A data text that is no number ends the command before any host call: silent, result true.
  EXPECT_TRUE(HandleCommand("Deploy", "12a"));
  EXPECT_TRUE(HandleCommand("DEPLOY", ""));
  EXPECT_TRUE(HandleCommand("deploy", "99999999999"));
  EXPECT_FALSE(HandleCommand("Deploy ", "12"));
  EXPECT_FALSE(HandleCommand(" Deploy", "12"));
  EXPECT_FALSE(HandleCommand("", "12"));
  EXPECT_FALSE(HandleCommand("Deploy\n", "12"));
}

TEST(DeployListsTest, PasswordsNeverShow) {
  const TFileList files = {{"a\nb.htm", {1, 2}}};
  const TFolderList folders = {{"", 1}};
  const std::string text = DescribeDeployLists(
      "Web", "ftp://bob:s3cret@server/pub,/srv/www,FTP://eve:hidden@host,ftp://al:pa@rest@h/x", files, folders);
  for (const char* secret : {"s3cret", "hidden", "pa@", "rest"})
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  EXPECT_NE(text.find("  ftp://bob:****@server/pub\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  /srv/www\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  ftp://al:****@h/x\n"), std::string::npos) << text;
  // One line per file, whatever its name holds.
  EXPECT_NE(text.find(NativePath(" /a") + "\\nb.htm\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace skelder::deploy
