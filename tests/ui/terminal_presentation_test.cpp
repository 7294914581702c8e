// The terminal's presentations: the folder browser as a directory chooser (open by number or
// path, up, OK, the extra button by its key, cancel at end of input), the property dialog as
// numbered lines with actions, and text boxes asked one by one with secrets never shown.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "platform/files.h"
#include "platform/terminal_toolkit.h"
#include "test_support.h"
#include "ui/frm_browse_folder.h"

namespace skelder::ui {
namespace {

using test::NativePath;

using platform::Component;
using platform::ComponentKind;
using platform::TerminalToolkit;

// The test's own files are byte streams: no text mode turning "\n" into CR LF on Windows.
#ifdef O_BINARY
constexpr int kBinary = O_BINARY;
#else
constexpr int kBinary = 0;
#endif

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::MakeDirs(dir_ / "web/beta");
    test::MakeDirs(dir_ / "web/alpha");
  }
  void TearDown() override {
    platform::SetToolkit(nullptr);
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }
  // Installs a terminal toolkit that reads `input` (then end of input) and writes to a file.
  TerminalToolkit& Terminal(const std::string& input) {
    platform::SetToolkit(nullptr);
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    test::WriteFile(dir_ / "in", input);
    in_ = open((dir_ / "in").c_str(), O_RDONLY | kBinary);
    out_ = open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | kBinary, 0600);
    platform::TerminalOptions options;
    options.inputFd = in_;
    options.outputFd = out_;
    options.tty = false;
    auto toolkit = std::make_unique<TerminalToolkit>(options);
    TerminalToolkit& ref = *toolkit;
    platform::SetToolkit(std::move(toolkit));
    return ref;
  }
  std::string Output() { return test::ReadFile(dir_ / "out"); }

  test::TempDir dir_;
  std::string web_ = dir_ / "web";
  int in_ = -1, out_ = -1;
};

TEST_F(TerminalTest, ChooserOpensByPathAndNumberGoesUpAndChoosesWithOk) {
  Terminal(web_ + "\n2\nu\n1\no\n");
  EXPECT_EQ(BrowseForDirectory(0, ""), web_ + NativePath("/alpha/"));
  std::string out = Output();
  EXPECT_NE(out.find("Choose a directory:"), std::string::npos);
  EXPECT_NE(out.find(NativePath("  1  alpha/\n  2  beta/\n")), std::string::npos) << out;
  EXPECT_NE(out.find("Folder: " + web_ + NativePath("/beta")), std::string::npos) << out;
  EXPECT_NE(out.find("n: New Folder"), std::string::npos) << out;
}

TEST_F(TerminalTest, ChooserMakesANewFolderAndReopensOnIt) {
  Terminal(web_ + "\nn\nSite\no\no\n");
  EXPECT_EQ(BrowseForDirectory(0, ""), web_ + NativePath("/Site/"));
  EXPECT_TRUE(platform::DirectoryExists(web_ + NativePath("/Site")));
}

TEST_F(TerminalTest, ChooserTakesARootAndGoesNoHigher) {
  const std::string root = platform::kPathSeparator == '/' ? "/" : "C:\\";
  Terminal(root + "\nu\no\n");
  EXPECT_EQ(BrowseForDirectory(0, ""), root);
  EXPECT_NE(Output().find("Folder: " + root + "\n"), std::string::npos) << Output();
}

TEST_F(TerminalTest, ChooserCancelsAtEndOfInputAndOnC) {
  Terminal(web_ + "\n");
  EXPECT_EQ(BrowseForDirectory(0, web_ + NativePath("/")), web_ + NativePath("/"));
  Terminal("c\n");
  EXPECT_EQ(BrowseForDirectory(0, ""), "");
}

// A page like the property page: a name, a list and one action that adds a line.
struct Page : platform::Form {
  Page() : Form("dlgPage", "Web Projects") {
    Add("lblWeb", ComponentKind::Label).caption = "site";
    Component& memo = Add("memoDeploymentPaths", ComponentKind::Memo);
    memo.lines = {"/a", "ftp://bob:pw1234@host/pub"};
    Component& add = Add("btnAddPath", ComponentKind::Button);
    add.caption = "&Add Path";
    add.onClick = [&memo] { memo.lines.push_back("/added"); };
  }
  std::vector<std::string>& Lines() { return Get("memoDeploymentPaths").lines; }
};

TEST_F(TerminalTest, PageEditsDeletesAddsAndSavesWithoutShowingPasswords) {
  Page page;
  Terminal("a\ne 1\n/b\nd 2\ne 9\nd x\ns\n");
  EXPECT_TRUE(platform::CurrentToolkit().RunPropertyPage(page));
  EXPECT_EQ(page.Lines(), (std::vector<std::string>{"/b", "/added"}));
  std::string out = Output();
  EXPECT_NE(out.find("    2  ftp://bob:****@host/pub"), std::string::npos) << out;
  EXPECT_EQ(out.find("pw1234"), std::string::npos) << out;
  EXPECT_NE(out.find("a: Add Path"), std::string::npos) << out;
  EXPECT_NE(out.find("No line 9"), std::string::npos) << out;
}

TEST_F(TerminalTest, PageCancelsOnCAndAtEndOfInput) {
  Page page;
  Terminal("d 1\nc\n");
  EXPECT_FALSE(platform::CurrentToolkit().RunPropertyPage(page));
  Page other;
  Terminal("d 1\n");
  EXPECT_FALSE(platform::CurrentToolkit().RunPropertyPage(other));
}

// The page's settings: a check box turned on and off by its key, a text box reached by its
// label's key and shown beside the label.
TEST_F(TerminalTest, PageCheckBoxesAndTextBoxesByTheirKeys) {
  Page page;
  Component& check = page.Add("chkFtpPassive", ComponentKind::CheckBox);
  check.caption = "&Passive FTP mode";
  Component& label = page.Add("lblFtpConnections", ComponentKind::Label);
  label.caption = "&Number of FTP connections:";
  label.focusControl = "edtFtpConnections";
  Component& edit = page.Add("edtFtpConnections", ComponentKind::Edit);
  edit.caption = "2";
  Terminal("p\nn\n4\np\np\nn\n\ns\n");
  EXPECT_TRUE(platform::CurrentToolkit().RunPropertyPage(page));
  EXPECT_TRUE(check.checked);
  EXPECT_EQ(edit.caption, "4") << "Enter keeps what is there";
  const std::string out = Output();
  EXPECT_NE(out.find("  [ ] Passive FTP mode\n  Number of FTP connections: 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  [x] Passive FTP mode\n  Number of FTP connections: 4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("p: Passive FTP mode on/off, n: Number of FTP connections, "), std::string::npos) << out;
  EXPECT_NE(out.find("Number of FTP connections [2] (Enter keeps it): "), std::string::npos) << out;
}

TEST_F(TerminalTest, TextBoxesAreAskedByTheirLabelsAndSecretsAreNeverShown) {
  platform::Form form("frmFtp", "FTP Connection");
  Component& l1 = form.Add("Label1", ComponentKind::Label);
  l1.caption = "&FTP Site:";
  l1.left = 18, l1.top = 17;
  Component& site = form.Add("edtFtpSite", ComponentKind::Edit);
  site.left = 71, site.top = 14;
  Component& l2 = form.Add("Label3", ComponentKind::Label);
  l2.caption = "&Password:";
  l2.left = 13, l2.top = 82;
  Component& password = form.Add("edtPassword", ComponentKind::Edit);
  password.left = 71, password.top = 79;
  password.secret = true;
  Component& ok = form.Add("btnOK", ComponentKind::Button);
  ok.caption = "OK";
  ok.isDefault = true;
  ok.modalResult = platform::mrOk;
  Terminal("server/pub\nhunter22\n\n");
  EXPECT_EQ(platform::CurrentToolkit().ShowModal(form), platform::mrOk);
  EXPECT_EQ(site.caption, "server/pub");
  EXPECT_EQ(password.caption, "hunter22");
  std::string out = Output();
  EXPECT_NE(out.find("FTP Site: "), std::string::npos) << out;
  EXPECT_NE(out.find("Password (not shown): "), std::string::npos) << out;
  EXPECT_EQ(out.find("hunter22"), std::string::npos) << out;
}

}  // namespace
}  // namespace skelder::ui
