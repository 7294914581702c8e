#include "deploy/web_folder_settings.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "net/tls.h"

namespace skelder::deploy {
namespace {

using Lines = std::vector<std::string>;

TEST(IniTextTest, NotesRewriteKeepsOtherSectionsAndReplacesInPlace) {
  const std::string notes = "[General]\r\nA=1\r\n; remark\r\n[Web Folder]\r\ndeployto=C:\\old\r\n";
  const std::string saved = WriteWebFolderSettings(notes, {"C:\\new", "", "ftp://server/pub"});
  EXPECT_EQ(saved, "[General]\r\nA=1\r\n\r\n[Web Folder]\r\nDeployTo=C:\\new,ftp://server/pub\r\nEnabled=1\r\n\r\n");
}

TEST(IniTextTest, SavingAnEmptyListAddsTheSection) {
  EXPECT_EQ(WriteWebFolderSettings("", {}), "[Web Folder]\r\nDeployTo=\r\nEnabled=0\r\n\r\n");
  // Lines without any character are no locations; a line of blanks is one.
  EXPECT_EQ(WriteWebFolderSettings("", {"", "", ""}), "[Web Folder]\r\nDeployTo=\r\nEnabled=0\r\n\r\n");
  EXPECT_EQ(WriteWebFolderSettings("", {"", "  "}), "[Web Folder]\r\nDeployTo=  \r\nEnabled=1\r\n\r\n");
}

TEST(IniTextTest, LinesAheadOfTheFirstHeaderBlankLinesAndRemarksAreDropped) {
  IniText ini("stray=1\nalso\r\n[S]\r\r\n;x=1\n\nk=v\r\n");
  EXPECT_EQ(ini.Read("S", "k", "d"), "v");
  EXPECT_EQ(ini.Read("S", "stray", "d"), "d");
  EXPECT_EQ(ini.Read("S", ";x", "d"), "d");
  EXPECT_EQ(ini.ToText(), "[S]\r\nk=v\r\n\r\n");
}

TEST(IniTextTest, DuplicateSectionsReadTheFirstAndWriteTheFirst) {
  IniText ini("[Web Folder]\r\nOther=1\r\n[web folder]\r\nDeployTo=C:\\second\r\n");
  // The first section has no DeployTo: the second one is not consulted.
  EXPECT_EQ(ini.Read("Web Folder", "DeployTo", "none"), "none");
  ini.Write("WEB FOLDER", "DeployTo", "C:\\x");
  EXPECT_EQ(ini.ToText(),
            "[Web Folder]\r\nOther=1\r\nDeployTo=C:\\x\r\n\r\n[web folder]\r\nDeployTo=C:\\second\r\n\r\n");
}

TEST(IniTextTest, FirstEntryWinsAndKeysIgnoreCase) {
  IniText ini("[Web Folder]\r\nDEPLOYTO=first\r\ndeployto=second\r\n");
  EXPECT_EQ(ini.Read("web folder", "DeployTo", ""), "first");
  ini.Write("Web Folder", "DeployTo", "new");
  EXPECT_EQ(ini.ToText(), "[Web Folder]\r\nDeployTo=new\r\ndeployto=second\r\n\r\n");
}

TEST(IniTextTest, ValuesKeepEveryCharacterAfterTheFirstEquals) {
  IniText ini("[Web Folder]\r\nDeployTo=ftp://u:p=w@h/a=b\r\nNoEquals\r\n");
  EXPECT_EQ(ini.Read("Web Folder", "DeployTo", ""), "ftp://u:p=w@h/a=b");
  // An entry without "=" has no name and never matches, but it is kept.
  EXPECT_EQ(ini.Read("Web Folder", "NoEquals", "d"), "d");
  EXPECT_NE(ini.ToText().find("NoEquals\r\n"), std::string::npos);
}

TEST(IniTextTest, BlanksAroundNamesAndValuesWrittenByOthersAreTolerated) {
  // Blanks on either side of "=", or on neither: the value never starts with one (a location
  // " /srv/www" would be a folder named " " under the working directory).
  for (const char* entry : {" DeployTo =C:\\a", "DeployTo = C:\\a", "DeployTo =\t C:\\a", "DeployTo=C:\\a"}) {
    IniText ini(std::string("[ Web Folder ]\r\n") + entry + "\r\n");
    EXPECT_EQ(ini.Read("Web Folder", "DeployTo", ""), "C:\\a") << entry;
  }
}

TEST(IniTextTest, HeaderNeedsBothBrackets) {
  // "[" alone and "[x" are entries, not headers; "[]" opens a section with an empty name.
  IniText ini("[S]\r\n[\r\n[x\r\n[]\r\nk=v\r\n");
  EXPECT_EQ(ini.Read("S", "k", "d"), "d");
  EXPECT_EQ(ini.Read("", "k", "d"), "v");
  EXPECT_EQ(ini.ToText(), "[S]\r\n[\r\n[x\r\n\r\n[]\r\nk=v\r\n\r\n");
}

TEST(IniTextTest, LargeNotesWithoutALineEnd) {
  // A notes text as large as the host's buffer, made of one long value with no line end.
  std::string notes = "[Web Folder]\r\nDeployTo=";
  notes += std::string(65536 - notes.size(), 'x');
  ASSERT_EQ(notes.size(), 65536u);
  const std::string value = ReadDeployTo(notes);
  EXPECT_EQ(value.size(), 65536u - std::string("[Web Folder]\r\nDeployTo=").size());
  EXPECT_TRUE(IsWebFolder(notes));
}

TEST(WebFolderTest, DeployToDecidesWebFolder) {
  EXPECT_FALSE(IsWebFolder(""));
  EXPECT_FALSE(IsWebFolder("[General]\r\nDeployTo=C:\\a\r\n"));
  EXPECT_FALSE(IsWebFolder("[Web Folder]\r\nDeployTo=\r\nEnabled=1\r\n"));
  EXPECT_TRUE(IsWebFolder("[Web Folder]\r\nDeployTo=C:\\a\r\nEnabled=0\r\n"));
  EXPECT_EQ(ReadDeployTo("[Web Folder]\nDeployTo=C:\\a,\\\\srv\\share\\b\n"), "C:\\a,\\\\srv\\share\\b");
}

TEST(SplitLocationsTest, CommasSeparateEntries) {
  EXPECT_EQ(SplitLocations("C:\\a,\\\\srv\\share\\b"), (Lines{"C:\\a", "\\\\srv\\share\\b"}));
  EXPECT_EQ(SplitLocations(""), Lines{});
  EXPECT_EQ(SplitLocations("a,,b"), (Lines{"a", "", "b"}));
  EXPECT_EQ(SplitLocations("a,"), (Lines{"a"}));
  EXPECT_EQ(SplitLocations(",a"), (Lines{"", "a"}));
  EXPECT_EQ(SplitLocations(",,"), (Lines{"", ""}));
}

TEST(SplitLocationsTest, ALineWithACommaComesBackAsTwoLocations) {
  const std::string notes = WriteWebFolderSettings("", {"C:\\a,b"});
  EXPECT_EQ(ReadDeployTo(notes), "C:\\a,b");
  EXPECT_EQ(SplitLocations(ReadDeployTo(notes)), (Lines{"C:\\a", "b"}));
}

TEST(FtpLocationTest, ParsesTheComponentTable) {
  auto plain = ParseFtpLocation("ftp://server");
  EXPECT_EQ(plain.Host, "server");
  EXPECT_EQ(plain.User, "");
  EXPECT_EQ(plain.Password, "");
  EXPECT_EQ(plain.Path, "");

  auto bob = ParseFtpLocation("ftp://bob@server/pub/site");
  EXPECT_EQ(bob.User, "bob");
  EXPECT_EQ(bob.Password, "");
  EXPECT_EQ(bob.Host, "server");
  EXPECT_EQ(bob.Path, "/pub/site");

  auto colons = ParseFtpLocation("ftp://bob:pa:ss@server/");
  EXPECT_EQ(colons.User, "bob");
  EXPECT_EQ(colons.Password, "pa:ss");
  EXPECT_EQ(colons.Path, "/");

  auto port = ParseFtpLocation("ftp://bob@server:2121/pub");
  EXPECT_EQ(port.Host, "server:2121");
  EXPECT_EQ(port.Path, "/pub");

  // The first "@" ends the user information; the host may then hold another "@".
  auto twoAt = ParseFtpLocation("ftp://a@b@c/d@e");
  EXPECT_EQ(twoAt.User, "a");
  EXPECT_EQ(twoAt.Host, "b@c");
  EXPECT_EQ(twoAt.Path, "/d@e");
}

// A location's host text may carry a port: 1 to 65535, digits only; anything else after a ":"
// is refused with a message that quotes it, before any connection.
TEST(FtpLocationTest, TheHostTextSplitsIntoHostAndPort) {
  struct Case {
    const char* text;
    const char* host;
    int32_t port;  // 0: refused
  };
  const Case cases[] = {
      {"server", "server", 21},
      {"server:2121", "server", 2121},
      {"127.0.0.1:1", "127.0.0.1", 1},
      {"h:65535", "h", 65535},
      {"h:0", "", 0},
      {"h:65536", "", 0},
      {"h:x", "", 0},
      {"h:", "", 0},
      {"h:+21", "", 0},
      {"h:-1", "", 0},
      {"h:99999999999999999999", "", 0},
      {"a:b:21", "", 0},
      {":21", "", 0},
  };
  for (const auto& c : cases) {
    std::string host, problem;
    int32_t port = -1;
    EXPECT_EQ(SplitHostPort(c.text, host, port, problem), c.port != 0) << c.text;
    if (c.port != 0) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
      EXPECT_EQ(problem, "") << c.text;
    } else {
      EXPECT_NE(problem.find(std::string("'") + c.text + "'"), std::string::npos) << problem;
    }
  }
}

TEST(WebFolderSettingsTest, FtpConnectionsAreOneToSixteenAndAnythingElseReadsAsOne) {
  const struct {
    const char* value;  // null: no entry
    int connections;
    bool problem;
  } cases[] = {{nullptr, 1, false},
               {"1", 1, false},
               {"4", 4, false},
               {"16", 16, false},
               {"08", 8, false},
               {"0", 1, true},
               {"17", 1, true},
               {"-2", 1, true},
               {"4x", 1, true},
               {"999", 1, true},
               {"99999999999999999999", 1, true}};
  for (const auto& c : cases) {
    const std::string notes = std::string("[Web Folder]\r\nDeployTo=/x\r\n") +
                              (c.value ? std::string("FtpConnections=") + c.value + "\r\n" : "");
    std::string problem;
    EXPECT_EQ(ReadFtpConnections(notes, problem), c.connections) << notes;
    EXPECT_EQ(!problem.empty(), c.problem) << notes;
    if (c.problem) {
      EXPECT_NE(problem.find(std::string("'") + c.value + "'"), std::string::npos) << problem;
    }
    if (c.value) {
      EXPECT_EQ(FtpConnectionsProblem(c.value).empty(), !c.problem) << c.value;
    }
  }
}

TEST(FtpLocationTest, ShortAndEmptyTextsGiveEmptyComponents) {
  for (const char* text : {"", "ftp:", "ftp://", "ftp://@", "ftp:///x"}) {
    auto location = ParseFtpLocation(text);
    EXPECT_EQ(location.Host, "") << text;
    EXPECT_EQ(location.User, "") << text;
  }
  EXPECT_EQ(ParseFtpLocation("ftp:///x").Path, "/x");
}

TEST(FtpLocationTest, ComposeAndParseRoundTrip) {
  EXPECT_EQ(ComposeFtpLocation("server/pub", "bob", ""), "ftp://bob@server/pub");
  EXPECT_EQ(ComposeFtpLocation("server/pub", "", "secret"), "ftp://server/pub");
  EXPECT_EQ(ComposeFtpLocation("server/pub", "bob", "s:e"), "ftp://bob:s:e@server/pub");
  auto back = ParseFtpLocation(ComposeFtpLocation("server/pub", "bob", "s:e"));
  EXPECT_EQ(back.User, "bob");
  EXPECT_EQ(back.Password, "s:e");
  EXPECT_EQ(back.Host, "server");
  EXPECT_EQ(back.Path, "/pub");
}

TEST(FtpLocationTest, ATypedSchemeIsDroppedInAnyLetterCase) {
  EXPECT_EQ(ComposeFtpLocation("ftp://server/pub", "bob", "pw"), "ftp://bob:pw@server/pub");
  EXPECT_EQ(ComposeFtpLocation("FTP://server/pub", "bob", ""), "ftp://bob@server/pub");
  EXPECT_EQ(ComposeFtpLocation("Ftp://server", "", ""), "ftp://server");
  // Only a leading scheme is a scheme.
  EXPECT_EQ(ComposeFtpLocation("server/ftp://x", "", ""), "ftp://server/ftp://x");
  EXPECT_TRUE(IsFtpLocation(ComposeFtpLocation("FTP://server", "u", "")));
}

TEST(LocationKindTest, TheSchemeIsAnFtpLocationInAnyLetterCase) {
  EXPECT_TRUE(IsFtpLocation("ftp://server"));
  EXPECT_TRUE(IsFtpLocation("FTP://server"));
  EXPECT_TRUE(IsFtpLocation("fTp://server"));
  EXPECT_FALSE(IsFtpLocation("ftp:/"));
  EXPECT_FALSE(IsFtpLocation(""));
  EXPECT_TRUE(IsDirectoryLocation("C:\\Web"));
  EXPECT_FALSE(IsDirectoryLocation("FTP://server"));
  EXPECT_TRUE(IsDirectoryLocation(""));
  EXPECT_FALSE(IsDirectoryLocation("ftp://server"));
  // "ftp://" later than the start, in any case: neither kind.
  EXPECT_FALSE(IsFtpLocation(" ftp://server"));
  EXPECT_FALSE(IsDirectoryLocation(" ftp://server"));
  EXPECT_FALSE(IsDirectoryLocation("/srv/FTP://x"));
}

TEST(LocationKindTest, AFolderLocationMustBeAnAbsolutePathWithoutAScheme) {
  struct Case {
    const char* location;
    const char* refusal;  // a part of the reason; empty: usable
  };
  // An absolute path is the platform's own: "/..." on POSIX, a drive or a share on Windows.
  constexpr const char* kRelative = "must be an absolute path";
  const bool windows = platform::kPathSeparator == '\\';
  const Case cases[] = {
      {"/srv/www", windows ? kRelative : ""},
      {"/", windows ? kRelative : ""},
      {"C:\\Web", windows ? "" : kRelative},
      {"\\\\server\\share\\web", windows ? "" : kRelative},
      {"C:Web", kRelative},
      {"relative/dir", kRelative},
      {"ftp:/host/x", kRelative},
      {"~/site", kRelative},
      {"$HOME/site", kRelative},
      {" /srv/www", kRelative},
      {"http://x/", "only folders, ftp:// and ftps:// locations"},
      {"sftp://bob:secret@host/x", "only folders, ftp:// and ftps:// locations"},
      {windows ? "C:\\a://b" : "/srv/a://b", ""},  // "://" inside a path is no scheme
  };
  for (const auto& c : cases) {
    const std::string why = DirectoryLocationProblem(c.location);
    if (*c.refusal == 0) {
      EXPECT_EQ(why, "") << c.location;
    } else {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << c.location << ": " << why;
    }
  }
  // The reason names the location, never its password.
  EXPECT_EQ(DirectoryLocationProblem("sftp://bob:secret@host/x").find("secret"), std::string::npos);
}

}  // namespace
}  // namespace skelder::deploy

namespace skelder::deploy {
namespace {

// "ftps://" is an FTP location over TLS in any letter case; everything else about the line is
// read as for "ftp://", which itself stays exactly as it was.
TEST(FtpsLocationTest, TheSchemeTellsTlsAndTheRestParsesAsForFtp) {
  struct Case {
    const char* line;
    bool ftp, tls, directory;
    const char *user, *password, *host, *path;
  };
  const Case cases[] = {
      {"ftps://bob:pw@host:990/pub", true, true, false, "bob", "pw", "host:990", "/pub"},
      {"FTPS://bob@host/pub", true, true, false, "bob", "", "host", "/pub"},
      {"fTpS://host", true, true, false, "", "", "host", ""},
      {"ftps://a:b:c@h@x/p", true, true, false, "a", "b:c", "h@x", "/p"},
      {"ftp://bob:pw@host/pub", true, false, false, "bob", "pw", "host", "/pub"},
      {"ftps:/host", false, false, true, "", "", "", ""},
      {" ftps://host", false, false, false, "", "", "", ""},
      {"/srv/FTPS://x", false, false, false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsFtpLocation(c.line), c.ftp) << c.line;
    EXPECT_EQ(IsFtpsLocation(c.line), c.tls) << c.line;
    EXPECT_EQ(IsDirectoryLocation(c.line), c.directory) << c.line;
    if (!c.ftp) continue;
    const TFtpLocation l = ParseFtpLocation(c.line);
    EXPECT_EQ(l.User, c.user) << c.line;
    EXPECT_EQ(l.Password, c.password) << c.line;
    EXPECT_EQ(l.Host, c.host) << c.line;
    EXPECT_EQ(l.Path, c.path) << c.line;
  }
}

TEST(FtpsLocationTest, ASchemeTypedIntoTheSiteIsKept) {
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"ftps://server/pub", "bob", "pw", "ftps://bob:pw@server/pub"},
      {"FTPS://server", "", "", "ftps://server"},
      {"Ftps://server:990/x", "bob", "", "ftps://bob@server:990/x"},
      // ftp:// as it always was.
      {"FTP://server/pub", "bob", "", "ftp://bob@server/pub"},
      {"server/ftps://x", "", "", "ftp://server/ftps://x"},
  };
  for (const auto& [site, user, password, location] : cases)
    EXPECT_EQ(ComposeFtpLocation(site, user, password), location) << site;
}

TEST(FtpsSettingsTest, PassiveUnlessSaidOtherwiseOverTlsActiveOtherwise) {
  const std::tuple<const char*, bool, bool> cases[] = {
      {"", true, true},
      {"", false, false},
      {"FtpPassive=0\r\n", true, false},
      {"FtpPassive=1\r\n", false, true},
      {"FtpPassive=1\r\n", true, true},
      {"FtpPassive=0\r\n", false, false},
      {"FtpPassive=yes\r\n", true, true},
      {"FtpPassive=yes\r\n", false, false},
  };
  for (const auto& [entry, tls, passive] : cases) {
    const std::string notes = std::string("[Web Folder]\r\nDeployTo=x\r\n") + entry;
    EXPECT_EQ(FtpPassiveFor(notes, tls), passive) << entry << tls;
  }
}

TEST(FtpsSettingsTest, TrustedCertificatesAreReadOrRefusedWhole) {
  std::string colons = "AB";
  for (int i = 1; i < 32; ++i) colons += ":CD";
  const std::string bare = "ab" + std::string(62, 'c');
  std::vector<net::TSha256> got;
  std::string problem;
  EXPECT_TRUE(ReadTrustedCertificates("[Web Folder]\r\nDeployTo=x\r\n", got, problem));
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(
      ReadTrustedCertificates("[Web Folder]\r\nTrustedCertificates= " + colons + ", " + bare + "\r\n", got, problem))
      << problem;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(net::FingerprintText(got[0]), colons);
  EXPECT_EQ(got[1][0], 0xAB);
  EXPECT_EQ(got[1][31], 0xCC);
  EXPECT_FALSE(ReadTrustedCertificates("[Web Folder]\r\nTrustedCertificates=" + colons + ",AB:CD\r\n", got, problem));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(problem,
            "The folder's TrustedCertificates cannot be read: 'AB:CD' is not a SHA-256 fingerprint (64 hexadecimal "
            "digits, colons between byte pairs allowed)");
}

}  // namespace
}  // namespace skelder::deploy
