// What reaches a person: FTP passwords masked by one rule everywhere, control characters from
// names and servers escaped.
#include "platform/display_text.h"

#include <gtest/gtest.h>

namespace skelder::platform {
namespace {

TEST(DisplayText, MasksThePasswordOfEveryLocationWhole) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://bob:secret@host/pub", "ftp://bob:****@host/pub"},
      {"ftp://bob@host/pub", "ftp://bob@host/pub"},
      {"ftp://host/pub", "ftp://host/pub"},
      // The password may hold ":", "@" and "/": all of it is hidden, whatever the location's
      // parser makes of it.
      {"ftp://bob:a:b@host:2121/x", "ftp://bob:****@host:2121/x"},
      {"ftp://bob:Zq9@tail@host/base", "ftp://bob:****@host/base"},
      {"ftp://bob:p/w@host/base", "ftp://bob:****@host/base"},
      {"ftp://bob@pw@host/x", "ftp://bob@****@host/x"},
      {"ftp://u:a@ftp://b:c@h/x", "ftp://u:****@ftp://b:****@h/x"},
      // Two locations in one DeployTo text, and schemes in any letter case.
      {"ftp://a:p1@h1,/srv/web,FTP://b:p2@h2/x", "ftp://a:****@h1,/srv/web,FTP://b:****@h2/x"},
      {"Deploying to 'FtP://a:p@h'", "Deploying to 'FtP://a:****@h'"},
      // An "@" past the end of the location is not its user information.
      {"ftp://host:21/a,mail me@x", "ftp://host:21/a,mail me@x"},
      {"ftp://host:21\nuser@x", "ftp://host:21\nuser@x"},
      {"ftp://host/a@b", "ftp://host/a@b"},
      {"no location here: a:b@c", "no location here: a:b@c"},
      {"ftp://", "ftp://"},
      // Locations over TLS, by the same rule.
      {"ftps://bob:secret@host/pub", "ftps://bob:****@host/pub"},
      {"FTPS://bob:Zq9@tail@host:990/base", "FTPS://bob:****@host:990/base"},
      {"ftps://bob@pw@host/x", "ftps://bob@****@host/x"},
      {"ftps://host/pub", "ftps://host/pub"},
      {"ftp://a:p1@h1,fTpS://b:p2@h2/x,/srv", "ftp://a:****@h1,fTpS://b:****@h2/x,/srv"},
      {"ftps://u:ftp://x@h/p", "ftps://u:****@h/p"},
      {"ftps://", "ftps://"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(MaskFtpPasswords(text), shown) << text;
}

TEST(DisplayText, ControlCharactersAreEscapedAndEscapingTwiceChangesNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"index.htm", "index.htm"},
      {"a\r\nDeploying to 'x'...", "a\\r\\nDeploying to 'x'..."},
      {"\x1b[31mred\x1b[0m", "\\x1B[31mred\\x1B[0m"},
      {std::string("nul\0tab\t\x7f", 9), "nul\\x00tab\\t\\x7F"},
      {"csi \xc2\x9b"
       "2J",
       "csi \\xC2\\x9B2J"},                      // U+009B, a control sequence to some terminals
      {"caf\xc3\xa9 \xe9", "caf\xc3\xa9 \xe9"},  // 8-bit names stay as they are
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(EscapeControls(text), shown);
    EXPECT_EQ(EscapeControls(shown), shown);
  }
  // A screen or the log keeps the line ends of a text of several lines, but never a carriage
  // return of its own or an escape.
  EXPECT_EQ(ShownText("line 1\r\nline 2\nftp://u:pw@h \x1b]0;x\x07\r"),
            "line 1\r\nline 2\nftp://u:****@h \\x1B]0;x\\x07\\r");
}

// A terminal line is cut by the columns it takes on the screen: a character is never split, a wide
// one takes two columns, a combining mark none, and a byte that is not UTF-8 one.
TEST(DisplayText, CutToColumnsCountsWhatTheScreenShows) {
  struct Case {
    std::string text;
    int columns;
    std::string cut;
  };
  const Case cases[] = {
      {"index.htm", 5, "index"},
      {"index.htm", 20, "index.htm"},
      {"caf\xc3\xa9s", 4, "caf\xc3\xa9"},                           // é is one column of two bytes
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 3, "\xe6\x97\xa5"},  // 日本語: two columns each
      {"\xe6\x97\xa5\xe6\x9c\xac", 4, "\xe6\x97\xa5\xe6\x9c\xac"},
      {"e\xcc\x81tude", 2, "e\xcc\x81t"},  // e + combining acute is one column
      {"\xe9t\xe9", 2, "\xe9t"},           // Latin-1 bytes: one column each
      {"\xf0\x9f\x93\x81 site", 1, ""},    // a folder emoji does not fit one column
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CutToColumns(c.text, c.columns), c.cut) << c.text << " " << c.columns;
}

// Notes edited from their masked copy keep the stored passwords: masking then restoring gives the
// stored text back, and only a location with the same user at the same host gets a password.
TEST(DisplayText, MaskedPasswordsAreRestoredForTheSameUserAtTheSameHost) {
  const std::string stored =
      "[Web Folder]\r\nDeployTo=ftp://bob:s3cr@t:x@Host.example/pub,ftp://ann:pw,1@b/,C:\\web\r\n";
  EXPECT_EQ(RestoreMaskedFtpPasswords(MaskFtpPasswords(stored), stored), stored);
  struct Case {
    std::string edited, expected;
    std::vector<std::string> unmatched;
  };
  const Case cases[] = {
      // A location moved to a line of its own, its path changed, the host in other letter case.
      {"DeployTo=FTP://bob:****@host.EXAMPLE/new", "DeployTo=FTP://bob:s3cr@t:x@host.EXAMPLE/new", {}},
      // Another user at the same host, or the same user elsewhere: nothing to take.
      {"ftp://eve:****@host.example/", "ftp://eve:****@host.example/", {"eve@host.example"}},
      {"ftp://bob:****@other/", "ftp://bob:****@other/", {"bob@other"}},
      // A password typed anew stays as typed.
      {"ftp://bob:new@host.example/", "ftp://bob:new@host.example/", {}},
      {"no locations at all", "no locations at all", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> unmatched;
    EXPECT_EQ(RestoreMaskedFtpPasswords(c.edited, stored, &unmatched), c.expected) << c.edited;
    EXPECT_EQ(unmatched, c.unmatched) << c.edited;
  }
}

}  // namespace
}  // namespace skelder::platform
