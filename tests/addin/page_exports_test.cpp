// The property page through the exports, against the stand-in host: which dialogs get it, its
// load and save against notes that hold other sections, the window checks, and a scripted user
// adding paths and FTP locations.
#include <cstring>
#include <vector>

#include "addin_exports.h"

namespace skelder::test {
namespace {

constexpr int32_t kDialog = 1006;

class PageTest : public AddinTest {
 protected:
  void SetUp() override {
    AddinTest::SetUp();
    user_.SetInstallDir(BinDir());
    repo_.Folder("img");
    folder_ = repo_.FolderId("img");
  }
  // Runs the scripted toolkit with `script`; the transcript lands in transcript_.
  std::string Options(const std::string& script) {
    WriteFile(work_ / "script", script);
    return (work_ / "script") + ",transcript=" + transcript_;
  }

  HostSimRepository repo_;
  TempDir work_;
  std::string transcript_ = work_ / "transcript";
  int32_t folder_ = 0;
};

// Opens the page on `opened`, saves against `current`; the saved notes go to stdout.
int OpenAndSave(const AddinExports& e, int32_t folder, const std::string& opened, const std::string& current) {
  char caption[64];
  std::memset(caption, 'x', sizeof caption);
  uint32_t page = e.GetDlgAddin(kDialog, 0, folder, opened.c_str(), caption, 0);
  CHILD_CHECK(page != 0);
  CHILD_CHECK(std::string(caption) == "Web Projects" && caption[13] == 'x');
  CHILD_CHECK(e.DlgAddinValidate(kDialog, page) == 1);
  std::vector<char> notes(65536, 0);
  std::memcpy(notes.data(), current.c_str(), current.size() + 1);
  CHILD_CHECK(e.DlgAddinGetData(kDialog, page, notes.data()) == 1);
  std::fwrite(notes.data(), 1, std::strlen(notes.data()), stdout);
  e.DlgAddinRelease(kDialog, page);
  return 0;
}

TEST_F(PageTest, OnlyTheFolderPropertiesDialogWithBitZeroGetsThePage) {
  RunHost([](const AddinExports& e) {
    CHILD_CHECK(e.HasDlgAddin(1006, 1) == 1);
    CHILD_CHECK(e.HasDlgAddin(1006, 3) == 1);
    CHILD_CHECK(e.HasDlgAddin(1006, 2) == 0);
    CHILD_CHECK(e.HasDlgAddin(1006, 0) == 0);
    CHILD_CHECK(e.HasDlgAddin(1005, 1) == 0);
    char caption[16] = "untouched";
    CHILD_CHECK(e.GetDlgAddin(1005, 0, 1, "", caption, 0) == 0);
    CHILD_CHECK(std::string(caption) == "untouched");
    return 0;
  });
}

TEST_F(PageTest, AnUnchangedSaveOfNotesWithoutSettingsAddsTheSectionByteForByte) {
  const int32_t folder = folder_;
  RunHost(
      [&](const AddinExports& e) { return OpenAndSave(e, folder, "[General]\r\nA=1\r\n", "[General]\r\nA=1\r\n"); });
  EXPECT_EQ(last_.output, "[General]\r\nA=1\r\n\r\n[Web Folder]\r\nDeployTo=\r\nEnabled=0\r\n\r\n");
  RunHost([&](const AddinExports& e) { return OpenAndSave(e, folder, "", ""); });
  EXPECT_EQ(last_.output, "[Web Folder]\r\nDeployTo=\r\nEnabled=0\r\n\r\n");
}

TEST_F(PageTest, SaveStartsFromTheNotesTheHostPassesNowAndDropsBlankLines) {
  const int32_t folder = folder_;
  const std::string opened = "[Web Folder]\r\nDeployTo=/a,,ftp://server/pub,\r\n";
  const std::string current =
      "[Other Addin]\r\nKey=written meanwhile\r\n[web folder]\r\ndeployto=/old\r\nEnabled=0\r\n";
  RunHost([&](const AddinExports& e) { return OpenAndSave(e, folder, opened, current); });
  EXPECT_EQ(last_.output,
            "[Other Addin]\r\nKey=written meanwhile\r\n\r\n[web folder]\r\nDeployTo=/a,ftp://server/pub\r\n"
            "Enabled=1\r\n\r\n");
}

TEST_F(PageTest, CallsForAnotherDialogOrWindowChangeNothing) {
  const int32_t folder = folder_;
  RunHost([&](const AddinExports& e) {
    uint32_t page = e.GetDlgAddin(kDialog, 0, folder, "[Web Folder]\r\nDeployTo=/a\r\n", nullptr, 0);
    CHILD_CHECK(page != 0);
    char notes[64] = "[Keep]\r\nA=1\r\n";
    const std::string before = notes;
    CHILD_CHECK(e.DlgAddinGetData(1005, page, notes) == 0);
    CHILD_CHECK(e.DlgAddinGetData(kDialog, page + 1, notes) == 0);
    CHILD_CHECK(e.DlgAddinGetData(kDialog, 0, notes) == 0);
    CHILD_CHECK(e.DlgAddinGetData(kDialog, page, nullptr) == 0);
    CHILD_CHECK(std::string(notes) == before);
    CHILD_CHECK(e.DlgAddinValidate(1005, page) == 0);
    CHILD_CHECK(e.DlgAddinValidate(kDialog, page + 1) == 0);
    e.DlgAddinParentResized(kDialog, page + 1, 0, 0, 10, 10);
    e.DlgAddinRelease(1005, page);
    CHILD_CHECK(e.DlgAddinValidate(kDialog, page) == 1);
    // A second page replaces the first; the first window is no longer the page's.
    uint32_t second = e.GetDlgAddin(kDialog, 0, folder, "", nullptr, 0);
    CHILD_CHECK(second != 0 && second != page);
    CHILD_CHECK(e.DlgAddinValidate(kDialog, page) == 0);
    // Release with a wrong window still leaves no page.
    e.DlgAddinRelease(kDialog, page);
    CHILD_CHECK(e.DlgAddinValidate(kDialog, second) == 0);
    char buffer[64] = "x";
    CHILD_CHECK(e.DlgAddinGetData(kDialog, second, buffer) == 0);
    return 0;
  });
}

TEST_F(PageTest, AScriptedUserAddsAPathAndAnFtpLocationThenSaves) {
  const int32_t folder = folder_;
  const std::string target = work_ / "site/./www";
  MakeDirs(work_ / "site/www");
  const std::string options = Options(
      "click btnAddPath\n"
      "browse select " +
      target +
      "\n"
      "browse ok\n"
      "click btnAddPath\n"
      "browse cancel\n"
      "click btnFtp\n"
      "click btnOK\n"  // an empty site is refused, the dialog stays open
      "set edtFtpSite server/pub\n"
      "set edtUser bob\n"
      "click btnOK\n"
      "click btnFtp\n"
      "set edtFtpSite other\n"
      "press Esc\n"      // cancelled: nothing added
      "press Enter\n");  // the properties dialog's OK
  RunHost([&](const AddinExports& e) {
    CHILD_CHECK(e.SkelderConfigureToolkit("scripted", options.c_str()) == 1);
    uint32_t page = e.GetDlgAddin(kDialog, 0, folder, "[Web Folder]\r\nDeployTo=/a\r\n", nullptr, 0);
    CHILD_CHECK(page != 0);
    CHILD_CHECK(e.SkelderRunPropertyPage(page + 1) == 0);
    CHILD_CHECK(e.SkelderRunPropertyPage(page) == 1);
    CHILD_CHECK(e.DlgAddinValidate(kDialog, page) == 1);
    std::vector<char> notes(65536, 0);
    CHILD_CHECK(e.DlgAddinGetData(kDialog, page, notes.data()) == 1);
    std::fwrite(notes.data(), 1, std::strlen(notes.data()), stdout);
    e.DlgAddinRelease(kDialog, page);
    return 0;
  });
  EXPECT_EQ(last_.output,
            "[Web Folder]\r\nDeployTo=/a," + (work_ / "site/www/") + ",ftp://bob@server/pub\r\nEnabled=1\r\n\r\n");
  const std::string transcript = ReadFile(transcript_);
  EXPECT_NE(transcript.find("beep Error"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("lblWeb caption=\"img\""), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("error "), std::string::npos) << transcript;
}

// The FTP settings through a scripted user: what a save writes for each way the page was left,
// starting from notes as they were. Untouched, the notes come back exactly as a save without
// these settings writes them: absent keys stay absent, others keep their spelling.
TEST_F(PageTest, FtpSettingsRoundTrips) {
  struct Case {
    const char* name;
    std::string settings;  // lines after DeployTo=/a and Enabled=1 in [Web Folder]
    std::string script;    // before the properties dialog's OK
    bool valid;
    std::string saved;  // the same lines after the save
  };
  const std::vector<Case> cases = {
      {"untouched, nothing set", "", "", true, ""},
      {"untouched, set by others", "ftppassive=1\r\nFtpConnections=99\r\n", "", true,
       "ftppassive=1\r\nFtpConnections=99\r\n"},
      {"untouched 0 stays", "FtpPassive=0\r\n", "", true, "FtpPassive=0\r\n"},
      {"an unknown value stays", "FtpPassive=yes\r\n", "", true, "FtpPassive=yes\r\n"},
      {"checked", "", "check chkFtpPassive\n", true, "FtpPassive=1\r\n"},
      {"unchecked", "FtpPassive=1\r\n", "uncheck chkFtpPassive\n", true, "FtpPassive=0\r\n"},
      {"checked and unchecked again", "", "check chkFtpPassive\nuncheck chkFtpPassive\n", true, ""},
      {"a count typed", "", "set edtFtpConnections 4\n", true, "FtpConnections=4\r\n"},
      {"a count replaced in place", "FtpConnections=2\r\nFtpPassive=1\r\n", "set edtFtpConnections 16\n", true,
       "FtpConnections=16\r\nFtpPassive=1\r\n"},
      {"emptied: left as it was", "FtpConnections=3\r\n", "set edtFtpConnections \n", true, "FtpConnections=3\r\n"},
      {"refused: 17", "FtpConnections=3\r\n", "set edtFtpConnections 17\n", false, "FtpConnections=3\r\n"},
      {"refused: 0", "", "set edtFtpConnections 0\n", false, ""},
      {"refused: blanks", "", "set edtFtpConnections  4\n", false, ""},
  };
  const int32_t folder = folder_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = "[Web Folder]\r\nDeployTo=/a\r\nEnabled=1\r\n";
    const std::string notes = head + c.settings;
    const std::string options = Options(c.script + "press Enter\n");
    RunHost([&](const AddinExports& e) {
      CHILD_CHECK(e.SkelderConfigureToolkit("scripted", options.c_str()) == 1);
      uint32_t page = e.GetDlgAddin(kDialog, 0, folder, notes.c_str(), nullptr, 0);
      CHILD_CHECK(e.SkelderRunPropertyPage(page) == 1);
      std::printf("validate=%d\n", e.DlgAddinValidate(kDialog, page));
      std::vector<char> buffer(65536, 0);
      std::memcpy(buffer.data(), notes.c_str(), notes.size() + 1);
      CHILD_CHECK(e.DlgAddinGetData(kDialog, page, buffer.data()) == 1);
      std::fwrite(buffer.data(), 1, std::strlen(buffer.data()), stdout);
      e.DlgAddinRelease(kDialog, page);
      return 0;
    });
    EXPECT_EQ(last_.output, std::string("validate=") + (c.valid ? "1" : "0") + "\n" + head + c.saved + "\r\n");
    const std::string transcript = ReadFile(transcript_);
    EXPECT_EQ(transcript.find("is not a number from 1 to 16.") != std::string::npos, !c.valid) << transcript;
  }
}

TEST_F(PageTest, NotesThatWouldOutgrowTheHostsBufferAreNotSaved) {
  const int32_t folder = folder_;
  const std::string options = Options("append memoDeploymentPaths /" + std::string(200, 'p') + "\npress Enter\n");
  std::string current = "[Filler]\r\n";
  while (current.size() < 65400) current += "K=" + std::string(98, 'v') + "\r\n";
  RunHost([&](const AddinExports& e) {
    CHILD_CHECK(e.SkelderConfigureToolkit("scripted", options.c_str()) == 1);
    uint32_t page = e.GetDlgAddin(kDialog, 0, folder, "", nullptr, 0);
    CHILD_CHECK(e.SkelderRunPropertyPage(page) == 1);
    std::vector<char> notes(65536, 0);
    std::memcpy(notes.data(), current.c_str(), current.size() + 1);
    CHILD_CHECK(e.DlgAddinGetData(kDialog, page, notes.data()) == 0);
    CHILD_CHECK(std::string(notes.data()) == current);
    return 0;
  });
  EXPECT_NE(ReadFile(transcript_).find("longer than 65535 characters"), std::string::npos);
}

TEST_F(PageTest, TheTranscriptNeverHoldsAPassword) {
  const int32_t folder = folder_;
  const std::string options = Options(
      "click btnFtp\nset edtFtpSite server/pub\nset edtUser bob\nset edtPassword s3cr3t-pw\nclick btnOK\n"
      "press Enter\n");
  RunHost([&](const AddinExports& e) {
    CHILD_CHECK(e.SkelderConfigureToolkit("scripted", options.c_str()) == 1);
    uint32_t page = e.GetDlgAddin(kDialog, 0, folder, "[Web Folder]\r\nDeployTo=ftp://old:0ld-pw@host\r\n", nullptr, 0);
    CHILD_CHECK(e.SkelderRunPropertyPage(page) == 1);
    std::vector<char> notes(65536, 0);
    CHILD_CHECK(e.DlgAddinGetData(kDialog, page, notes.data()) == 1);
    CHILD_CHECK(std::string(notes.data()).find("ftp://bob:s3cr3t-pw@server/pub") != std::string::npos);
    return 0;
  });
  const std::string transcript = ReadFile(transcript_);
  EXPECT_EQ(transcript.find("s3cr3t-pw"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("0ld-pw"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("ftp://bob:****@server/pub"), std::string::npos) << transcript;
}

TEST_F(PageTest, CancellingTheDialogReportsNoSave) {
  const int32_t folder = folder_;
  const std::string options = Options("append memoDeploymentPaths /b\npress Esc\n");
  RunHost([&](const AddinExports& e) {
    CHILD_CHECK(e.SkelderConfigureToolkit("scripted", options.c_str()) == 1);
    uint32_t page = e.GetDlgAddin(kDialog, 0, folder, "", nullptr, 0);
    CHILD_CHECK(e.SkelderRunPropertyPage(page) == 0);
    return 0;
  });
}

TEST_F(PageTest, AFolderWhoseInformationFailsStillOpensWithoutAName) {
  repo_.Fault("folderinfo-fail");
  const int32_t folder = folder_;
  const std::string options = Options("press Enter\n");
  RunHost([&](const AddinExports& e) {
    CHILD_CHECK(e.SkelderConfigureToolkit("scripted", options.c_str()) == 1);
    uint32_t page = e.GetDlgAddin(kDialog, 0, folder, "", nullptr, 0);
    CHILD_CHECK(page != 0);
    CHILD_CHECK(e.SkelderRunPropertyPage(page) == 1);
    return 0;
  });
  EXPECT_NE(ReadFile(transcript_).find("lblWeb caption=\"\""), std::string::npos);
}

}  // namespace
}  // namespace skelder::test
