/*
 * Tests the profile reader that looks up a key's value in INI-style bytes the way private profile
 * lookups do. ProfileStringFromBytes takes the whole file's bytes, a section and a key, and
 * returns the decoded value or an empty string. A table of cases covers section and key matching,
 * blanks, quotes, line ends and encodings. Further tests cover the 255-byte cut, the choice
 * between UTF-8 and GBK made once per file by IsValidUtf8, and ReadProfileString on paths that
 * cannot be read.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cctype>
#include <ostream>
#include <string>

#include "AppTestSupport.h"
#include "Profile.h"

namespace {

// One lookup: a description, the file's bytes, the section and key asked for, and the value
// expected.
struct LookupCase {
  const char* what;
  const char* content;
  const char* section;
  const char* key;
  const char* expected;  // UTF-8
};

// Each case isolates one rule; for example, a section name seen a second time is never searched
// again, so "k=late" under "[s]" is not found.
const LookupCase kLookups[] = {
    {"plain", "[String]\nstrBusy=busy\n", "String", "strBusy", "busy"},
    {"section and key without case", "[sTRING]\nSTRBUSY=busy\n", "String", "strBusy", "busy"},
    {"first key wins", "[S]\nk=one\nK=two\n", "S", "k", "one"},
    {"only the first section of a name is searched", "[S]\na=1\n[T]\nb=2\n[s]\nb=3\nk=late\n", "S",
     "k", ""},
    {"later section of another name", "[S]\na=1\n[T]\nk=t\n", "T", "k", "t"},
    {"blanks around names and value", "  [ S ]  \n\t k \t=  v a l  \t\n", "S", "k", "v a l"},
    {"double quotes keep inner blanks", "[S]\nk = \"  2 sec  \" \n", "S", "k", "  2 sec  "},
    {"single quotes too", "[S]\nk='x'\n", "S", "k", "x"},
    {"unmatched quotes stay", "[S]\nk=\"x'\n", "S", "k", "\"x'"},
    {"a lone quote stays", "[S]\nk=\"\n", "S", "k", "\""},
    {"inner quotes stay", "[S]\nk=say \"hi\" now\n", "S", "k", "say \"hi\" now"},
    {"no inline comments", "[S]\nk=a ; b\n", "S", "k", "a ; b"},
    {"equals sign in the value", "[S]\nk=a=b\n", "S", "k", "a=b"},
    {"empty value", "[S]\nk=\n", "S", "k", ""},
    {"key line without equals sign", "[S]\nk\n", "S", "k", ""},
    {"key in another section", "[S]\n[T]\nk=v\n", "S", "k", ""},
    {"missing section", "[S]\nk=v\n", "X", "k", ""},
    {"key before any section", "k=v\n[S]\n", "S", "k", ""},
    {"Windows line ends", "[S]\r\nk=v\r\nm=w\r\n", "S", "m", "w"},
    {"old Mac line ends", "[S]\rk=v\rm=w\r", "S", "m", "w"},
    {"no line end at the end", "[S]\nk=v", "S", "k", "v"},
    {"byte-order mark", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", "v"},
    {"UTF-8 text", "[S]\nk=\xE4\xBC\xA0\xE6\x84\x9F\xE5\x99\xA8\n", "S", "k", "传感器"},
    {"GBK text", "[S]\nk=\xB4\xAB\xB8\xD0\xC6\xF7 \xA1\xE6\n", "S", "k", "传感器 ℃"},
};

// Lets gtest print a failing case by its description instead of its raw bytes.
void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << c.what;
}

class ProfileLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ProfileLookup, FollowsThePrivateProfileRules) {
  const LookupCase& c = GetParam();
  EXPECT_EQ(ProfileStringFromBytes(c.content, c.section, c.key).toStdString(), c.expected)
      << c.what;
}

// Test names keep only the letters and digits of the description: "first key wins" becomes
// "firstkeywins".
INSTANTIATE_TEST_SUITE_P(Cases, ProfileLookup, ::testing::ValuesIn(kLookups),
                         [](const ::testing::TestParamInfo<LookupCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// A value is cut to 255 bytes of the file's encoding, never in the middle of a character.
TEST(ProfileValue, IsCutTo255BytesOnACharacterBoundary) {
  const QByteArray ascii(300, 'a');
  // 300 ASCII bytes are cut to the first 255.
  EXPECT_EQ(ProfileStringFromBytes("[S]\nk=" + ascii + "\n", "S", "k"), QString(255, 'a'));

  // 86 three-byte characters are 258 bytes: 85 of them fit.
  QByteArray utf8;
  for (int i = 0; i < 86; ++i) utf8 += "\xE4\xBC\xA0";
  EXPECT_EQ(ProfileStringFromBytes("[S]\nk=" + utf8 + "\n", "S", "k"), QString(85, QChar(0x4F20)));

  // GBK: one ASCII byte, then two-byte characters; the 128th would need bytes 255 and 256.
  QByteArray gbk = "x";
  for (int i = 0; i < 130; ++i) gbk += "\xB4\xAB";
  const QString cut = ProfileStringFromBytes("[S]\nk=" + gbk + "\n", "S", "k");
  // 1 + 127 × 2 = 255 bytes, so 127 GBK characters fit after the "x".
  EXPECT_EQ(cut, QStringLiteral("x") + QString(127, QChar(0x4F20)));

  // Quotes come off before the cut counts.
  EXPECT_EQ(ProfileStringFromBytes("[S]\nk=\"" + ascii + "\"\n", "S", "k"), QString(255, 'a'));
}

// A file is UTF-8 only when all of it is; one stray GBK byte makes the whole file GBK.
TEST(ProfileEncoding, IsDecidedForTheWholeFile) {
  // "°C" once in UTF-8 and once in GBK (A1 E3 is the degree sign there).
  const QByteArray mixed =
      "[S]\nu=\xC2\xB0"
      "C\ng=\xA1\xE3"
      "C\n";
  // The GBK bytes A1 E3 are not valid UTF-8, so the whole file is read as GBK.
  EXPECT_FALSE(IsValidUtf8(mixed));
  EXPECT_EQ(ProfileStringFromBytes(mixed, "S", "g"), QStringLiteral("°C"));
  // The same UTF-8 bytes alone form a valid UTF-8 file and give the same text.
  EXPECT_EQ(ProfileStringFromBytes("[S]\nu=\xC2\xB0"
                                   "C\n",
                                   "S", "u"),
            QStringLiteral("°C"));
}

TEST(ProfileEncoding, Utf8IsRecognisedStrictly) {
  const struct {
    const char* bytes;
    bool utf8;
  } cases[] = {
      {"plain ASCII", true},
      {"\xC2\xB0"
       "C",
       true},
      {"\xE2\x84\x83", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xB0"
       "C",
       false},
      {"\xA1\xE6", false},
      {"\xC0\xAF", false},
      {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xE4\xBC", false},
      {"\xE4\xBC"
       "A",
       false},
  };
  // The false cases cover lone GBK bytes, overlong forms, a surrogate, a value beyond the Unicode
  // range and sequences cut short.
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(QByteArray(c.bytes)), c.utf8) << c.bytes;
}

TEST(ProfileFile, MissingFileOrPathGivesEmptyText) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  EXPECT_TRUE(ReadProfileString(dir.filePath("none.ini"), "S", "k").isEmpty());
  EXPECT_TRUE(ReadProfileString(QString(), "S", "k").isEmpty());
  // A directory cannot be read as a file and gives empty text like a missing path.
  EXPECT_TRUE(ReadProfileString(dir.path(), "S", "k").isEmpty()) << "a directory";
  const QString path = WriteFile(dir, "x.ini", "[S]\r\nk=v\r\n");
  EXPECT_EQ(ReadProfileString(path, "S", "k"), QStringLiteral("v"));
}

}  // namespace
