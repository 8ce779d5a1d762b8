/*
 * Tests for the language-file layer: finding ini files in a folder that declare a [Lang] Language
 * name, choosing one by a stored name, loading its texts through g_langFilePath and LangText,
 * filling and checking menu items, putting texts on dialog items and tool tips, and swapping the
 * Celsius sign by language. The Languages fixture gives each test a new temporary folder, a
 * LanguageGuard and a MessageRecorder, which records message boxes instead of showing them. The
 * ShippedLanguages tests check the ini files beside the program against kShippedKeys and the link
 * texts. The QtTexts tests check that real message boxes and Qt's own translated strings follow
 * the chosen language.
 */
#include <gtest/gtest.h>

#include "DeviceStatus.h"
#include "CommLogFormat.h"
#include "HartIpLink.h"
#include "ResponseCodes.h"

#include <QAction>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QApplication>
#include <QAbstractButton>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>

#include "AppTestSupport.h"
#include "DialogItems.h"
#include "Encodings.h"
#include "LanguageUi.h"
#include "MessageBox.h"
#include "Profile.h"

namespace {

// Builds the smallest ini body a language file needs: a [Lang] section with Language set to name,
// then any further sections passed in more. An empty name leaves the value blank, and the
// discovery test expects that file to be skipped.
QByteArray LangFile(const QByteArray& name, const QByteArray& more = {}) {
  return "[Lang]\nLanguage=" + name + "\n" + more;
}

// Members are built anew for each test, so every test starts with an empty folder and nothing
// recorded.
class Languages : public ::testing::Test {
 protected:
  // Without a valid temporary folder every path from Write would be meaningless, so the test stops
  // here.
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  // Returns the full path written, which the tests compare with the paths the language code
  // reports.
  QString Write(const QString& name, const QByteArray& bytes) {
    return WriteFile(dir, name, bytes);
  }

  QTemporaryDir dir;
  // Declared after dir, so it is destroyed before the temporary folder is removed.
  LanguageGuard guard;
  // The tests read boxes.shown for each box's title, text and icon.
  MessageRecorder boxes;
};

// The extension match ignores case, since Alpha.INI is found. Files without a Language entry, with
// an empty or blank-only name, with another extension or with no dot are ignored. Alpha comes
// first although beta.ini was written first, and paths run parallel to names.
TEST_F(Languages, OnlyIniFilesThatNameTheirLanguageAreFound) {
  const QString beta = Write("beta.ini", LangFile("Beta"));
  const QString alpha = Write("Alpha.INI", LangFile("Alpha"));
  Write("nolang.ini", "[String]\nstrBusy=x\n");
  Write("empty.ini", LangFile(""));
  Write("blank.ini", "[Lang]\nLanguage=   \n");
  Write("other.txt", LangFile("Text"));
  Write("ini", LangFile("NoDot"));
  // A folder whose name ends in .ini must not be taken for a language file.
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.ini"));

  const LanguageFiles found = FindLanguageFiles(dir.path());
  EXPECT_EQ(found.names, QStringList({"Alpha", "Beta"}));
  EXPECT_EQ(found.paths, QStringList({alpha, beta}));
  // Finding files alone shows no box.
  EXPECT_TRUE(boxes.shown.empty());
}

// LoadLanguageFiles, unlike FindLanguageFiles, reports an empty result in an error box.
TEST_F(Languages, NoLanguageFileIsReportedAndLeavesEveryTextEmpty) {
  // Cleared first so the empty path checked below comes from this test alone.
  g_langFilePath.clear();
  Write("plain.ini", "[String]\nstrBusy=x\n");
  const LanguageFiles found = LoadLanguageFiles(nullptr, dir.path());
  EXPECT_TRUE(found.names.isEmpty());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Error"));
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Language file lost!"));
  EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);

  // With nothing found, choosing and selecting leave no path, and lookups give empty strings.
  SelectLanguageFile(found, ChooseLanguage(found, QStringLiteral("English")));
  EXPECT_TRUE(g_langFilePath.isEmpty());
  EXPECT_TRUE(LangText("strBusy").isEmpty());
}

// Eleven languages: the menu lists ten, but a stored eleventh is still chosen at start.
TEST_F(Languages, EleventhLanguageIsSelectableButNotListed) {
  // Numbers are padded to two digits (lang00 to lang10), so file order follows the number. For
  // example, i=10 writes lang10.ini named L10 with strOpOK=ok10.
  for (int i = 0; i < 11; ++i) {
    Write(QStringLiteral("lang%1.ini").arg(i, 2, 10, QLatin1Char('0')),
          LangFile("L" + QByteArray::number(i), "[String]\nstrOpOK=ok" + QByteArray::number(i)));
  }
  const LanguageFiles found = LoadLanguageFiles(nullptr, dir.path());
  ASSERT_EQ(found.names.size(), 11);

  QMenu menu;
  // Ten placeholder items with ids 32797 to 32806, one per slot in the range FillSubmenu rewrites.
  for (int id = 32797; id <= 32806; ++id) menu.addAction(QStringLiteral("?"))->setData(id);
  FillSubmenu(&menu, 32797, 32806, found.names);
  const QList<QAction*> items = menu.actions();
  // Only as many items as the range has ids survive, so ten of the eleven names get one and L10
  // gets none.
  ASSERT_EQ(items.size(), 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(items[i]->text(), QStringLiteral("L%1").arg(i));
    EXPECT_EQ(items[i]->data().toInt(), 32797 + i);
  }

  const QString chosen = ChooseLanguage(found, QStringLiteral("L10"));
  EXPECT_EQ(chosen, QStringLiteral("L10"));
  SelectLanguageFile(found, chosen);
  EXPECT_EQ(LangText("strOpOK"), QStringLiteral("ok10"));
  // L10 has no item, so the check returns -1 and leaves every item unchecked.
  EXPECT_EQ(CheckSubmenuItem(&menu, chosen), -1);
  for (QAction* item : items) EXPECT_FALSE(item->isChecked());

  // The check returns the index of the matching item and clears the others; checking L4 unchecks
  // L3.
  EXPECT_EQ(CheckSubmenuItem(&menu, QStringLiteral("L3")), 3);
  EXPECT_TRUE(items[3]->isChecked());
  EXPECT_EQ(CheckSubmenuItem(&menu, QStringLiteral("L4")), 4);
  EXPECT_FALSE(items[3]->isChecked());
}

// FillSubmenu replaces only items whose data lies in the given id range, and gives ids from the
// start of the range by position (COM3 gets 32788). With two names for ten slots, eight items go,
// while the separator and the item with data 1 stay after them.
TEST_F(Languages, FillSubmenuKeepsItemsOutsideTheRange) {
  QMenu menu;
  for (int id = 32787; id <= 32796; ++id) menu.addAction(QStringLiteral("port"))->setData(id);
  menu.addSeparator();
  QAction* after = menu.addAction(QStringLiteral("after"));
  after->setData(1);
  FillSubmenu(&menu, 32787, 32796, {"COM1", "COM3"});
  const QList<QAction*> items = menu.actions();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0]->text(), QStringLiteral("COM1"));
  EXPECT_EQ(items[1]->text(), QStringLiteral("COM3"));
  EXPECT_EQ(items[1]->data().toInt(), 32788);
  EXPECT_TRUE(items[2]->isSeparator());
  EXPECT_EQ(items[3], after);
}

// Two files declare the same name: both are listed, the first is always the one used.
TEST_F(Languages, DuplicateDisplayNameUsesTheFirstFile) {
  // a.ini is found before b.ini, and selecting by name takes the first match.
  const QString first = Write("a.ini", LangFile("Same", "[String]\nstrOpOK=first\n"));
  Write("b.ini", LangFile("Same", "[String]\nstrOpOK=second\n"));
  const LanguageFiles found = FindLanguageFiles(dir.path());
  EXPECT_EQ(found.names, QStringList({"Same", "Same"}));
  SelectLanguageFile(found, QStringLiteral("Same"));
  EXPECT_EQ(g_langFilePath, first);
  EXPECT_EQ(LangText("strOpOK"), QStringLiteral("first"));

  // In the menu both items carry the name, so both carry the check mark.
  QMenu menu;
  FillSubmenu(&menu, 32797, 32806, found.names);
  // The index returned is the first match, yet every item with that name is checked.
  EXPECT_EQ(CheckSubmenuItem(&menu, QStringLiteral("Same")), 0);
  EXPECT_TRUE(menu.actions().at(0)->isChecked());
  EXPECT_TRUE(menu.actions().at(1)->isChecked());
}

// ChooseLanguage falls back to the first name found when the stored name is unknown or empty.
// SelectLanguageFile with an unknown name leaves g_langFilePath as it was.
TEST_F(Languages, UnknownStoredNameFallsBackToTheFirstAndKeepsTheCurrentFile) {
  const QString a = Write("a.ini", LangFile("A"));
  Write("b.ini", LangFile("B"));
  const LanguageFiles found = FindLanguageFiles(dir.path());
  EXPECT_EQ(ChooseLanguage(found, QStringLiteral("Gone")), QStringLiteral("A"));
  EXPECT_EQ(ChooseLanguage(found, QString()), QStringLiteral("A"));
  EXPECT_EQ(ChooseLanguage(found, QStringLiteral("B")), QStringLiteral("B"));

  g_langFilePath = a;
  SelectLanguageFile(found, QStringLiteral("Gone"));
  EXPECT_EQ(g_langFilePath, a);
}

// The Chinese sign is chosen only when the name equals "Simple Chinese" exactly: lower case, a
// trailing blank or a prefix all give °C. Selecting from an empty LanguageFiles still sets the
// flag, so it follows the name passed. The last case repeats the first to show the flag comes back
// after being cleared.
TEST_F(Languages, ChineseFlagFollowsTheExactDisplayName) {
  const struct {
    const char* name;
    int chinese;
  } cases[] = {{"Simple Chinese", 1},  {"English", 0}, {"simple chinese", 0},
               {"Simple Chinese ", 0}, {"Simple", 0},  {"Simple Chinese", 1}};
  LanguageFiles none;
  for (const auto& c : cases) {
    SelectLanguageFile(none, QString::fromUtf8(c.name));
    EXPECT_EQ(ChineseCelsius(), c.chinese == 1) << c.name;
    EXPECT_EQ(DegreeCelsiusText(), c.chinese ? "℃" : "°C") << c.name;
  }
}

TEST_F(Languages, CelsiusInTheValueLabelFollowsTheLanguage) {
  // Names and paths are given in parallel by hand; no file is written, since only the sign is
  // checked.
  const LanguageFiles found{{"Simple Chinese", "English"}, {"zh.ini", "en.ini"}};
  SelectLanguageFile(found, QStringLiteral("Simple Chinese"));
  // SwapCelsius changes the sign to the current language's form and leaves other units alone. In
  // English both forms come out as °C.
  EXPECT_EQ(SwapCelsius(QStringLiteral("0.0  °C")), QStringLiteral("0.0  ℃"));
  EXPECT_EQ(SwapCelsius(QStringLiteral("12.346  mA")), QStringLiteral("12.346  mA"));
  SelectLanguageFile(found, QStringLiteral("English"));
  EXPECT_EQ(SwapCelsius(QStringLiteral("0.0  ℃")), QStringLiteral("0.0  °C"));
  EXPECT_EQ(SwapCelsius(QStringLiteral("0.0  °C")), QStringLiteral("0.0  °C"));
  // The plain form the checks, the recorder and the command line use: every occurrence.
  const struct {
    const char* text;
    const char* english;
    const char* chinese;
  } cases[] = {{"", "", ""},
               {"°C", "°C", "℃"},
               {"℃", "°C", "℃"},
               {"-50.000 .. 150.000 °C℃°C", "-50.000 .. 150.000 °C°C°C", "-50.000 .. 150.000 ℃℃℃"},
               {"°F K mA", "°F K mA", "°F K mA"}};
  // CelsiusInLanguage replaces every sign, even mixed ones: "°C℃°C" becomes three °C in English
  // and three ℃ in Chinese. Empty text stays empty, and °F, K and mA pass unchanged.
  for (const auto& c : cases) {
    SelectLanguageFile(found, QStringLiteral("English"));
    EXPECT_EQ(CelsiusInLanguage(c.text), c.english) << c.text;
    SelectLanguageFile(found, QStringLiteral("Simple Chinese"));
    EXPECT_EQ(CelsiusInLanguage(c.text), c.chinese) << c.text;
  }
}

// Finding the languages reads each file once, with its name and native name; the first
// choice takes the texts already read, a later choice reads the file again.
TEST_F(Languages, StartUpReadsEveryFileOnce) {
  // Only Alpha has a Native name, so natives come out as "Alfa" and an empty string, in file
  // order.
  const QString alpha = Write("alpha.ini", LangFile("Alpha", "Native=Alfa\n[String]\nstrBusy=a\n"));
  const QString beta = Write("beta.ini", LangFile("Beta", "[String]\nstrBusy=b\n"));
  const LanguageFiles found = FindLanguageFiles(dir.path());
  SelectLanguageFile(found, ChooseLanguage(found, QStringLiteral("Beta")));
  EXPECT_EQ(LangText("strBusy"), QStringLiteral("b"));
  EXPECT_EQ(found.natives, QStringList({"Alfa", ""}));
  // ProfileFileReads counts reads per file. After finding and the first selection each file was
  // read once, so the selection reused what discovery read.
  EXPECT_EQ(ProfileFileReads(alpha), 1u);
  EXPECT_EQ(ProfileFileReads(beta), 1u);

  // Rewriting beta.ini and choosing Beta again must show the edit, so a second choice rereads the
  // file.
  Write("beta.ini", LangFile("Beta", "[String]\nstrBusy=edited\n"));
  SelectLanguageFile(found, QStringLiteral("Beta"));
  EXPECT_EQ(LangText("strBusy"), QStringLiteral("edited")) << "chosen again: read again";
  EXPECT_EQ(ProfileFileReads(beta), 2u);
  SelectLanguageFile(found, QStringLiteral("Alpha"));
  EXPECT_EQ(LangText("strBusy"), QStringLiteral("a"));
  // Alpha's first selection still takes what discovery read, so its count stays at one.
  EXPECT_EQ(ProfileFileReads(alpha), 1u) << "its first choice takes what was read";
}

// LangText has a key-only form that reads the String section, and a form with section and key.
TEST_F(Languages, LookupFormsAndRereadingTheFile) {
  const QString path =
      Write("en.ini", LangFile("En", "[String]\nstrBusy=busy\n[MainDlg]\nIDC_TAB1=Loop\n"));
  g_langFilePath = path;
  EXPECT_EQ(LangText("strBusy"), QStringLiteral("busy"));
  EXPECT_EQ(LangText("MainDlg", "IDC_TAB1"), QStringLiteral("Loop"));
  EXPECT_EQ(LangText("String", "strBusy"), QStringLiteral("busy"));
  EXPECT_TRUE(LangText("IDC_TAB1").isEmpty()) << "the key form looks in String only";

  // The texts were read when the language was chosen; a file changed on disk is seen
  // once it is chosen again.
  Write("en.ini", LangFile("En", "[String]\nstrBusy=changed\n"));
  // Until the path is set again, the texts read earlier are kept.
  EXPECT_EQ(LangText("strBusy"), QStringLiteral("busy"));
  // Setting g_langFilePath again, even to the same path, rereads the file. The new file has no
  // MainDlg section, so that lookup turns empty.
  g_langFilePath = path;
  EXPECT_EQ(LangText("strBusy"), QStringLiteral("changed"));
  EXPECT_TRUE(LangText("MainDlg", "IDC_TAB1").isEmpty());
  // With the path cleared, every lookup is empty.
  g_langFilePath.clear();
  EXPECT_TRUE(LangText("strBusy").isEmpty());
}

// An empty or missing text leaves the control's own text; nested dialogs are not searched.
TEST_F(Languages, SetItemLangTextOnlyReplacesWithRealText) {
  // IDC_CMD_GETVARIN has an empty value, and IDC_X is aimed at an item that sits inside a nested
  // dialog.
  g_langFilePath = Write("en.ini", LangFile("En",
                                            "[MainDlg]\nIDC_STA_INF1=Live Value\n"
                                            "IDC_CMD_GETVARIN=\nIDC_X=Page\n"));
  QWidget window;
  // The window and the page are marked as separate dialogs, so label 1004 belongs to the page, not
  // to the window.
  MarkDialog(&window, 102);
  auto* group = new QGroupBox(QStringLiteral("Current Value"), &window);
  SetItemId(group, 1003);
  auto* get = new QPushButton(QStringLiteral("Get"), group);
  SetItemId(get, 1005);
  auto* page = new QWidget(&window);
  MarkDialog(page, 130);
  auto* pageLabel = new QLabel(QStringLiteral("page 1004"), page);
  SetItemId(pageLabel, 1004);

  SetItemLangText(&window, 1003, "IDC_STA_INF1", "MainDlg");
  SetItemLangText(&window, 1005, "IDC_CMD_GETVARIN", "MainDlg");
  SetItemLangText(&window, 1005, "IDC_MISSING", "MainDlg");
  SetItemLangText(&window, 1004, "IDC_X", "MainDlg");
  // An id with no item in the window changes nothing.
  SetItemLangText(&window, 4242, "IDC_STA_INF1", "MainDlg");

  // The group box takes the text as its title. The button keeps "Get" because its own key is empty
  // and the second key is missing.
  EXPECT_EQ(group->title(), QStringLiteral("Live Value"));
  EXPECT_EQ(get->text(), QStringLiteral("Get"));
  EXPECT_EQ(pageLabel->text(), QStringLiteral("page 1004"));
  // The page's own search still finds the label, so the window's search skipped it only because it
  // stops at a nested dialog.
  EXPECT_EQ(GetDlgItem(page, 1004), pageLabel);
}

// Tips are read from the ToolBar section under the key each tool carries.
TEST_F(Languages, ToolTipsComeFromTheToolBarSection) {
  g_langFilePath = Write(
      "en.ini", LangFile("En", "[ToolBar]\nIDT_ONLINE=Go online\nIDT_PV=" + QByteArray(100, 'p') +
                                   "\nIDC_COMBOPERIOD=Period\nIDT_STOP=\n"));
  // Each tool carries its own key.
  auto tip = [](const char* key) {
    QAction tool;
    if (key) SetToolTipKey(&tool, key);
    return ToolTipOf(&tool);
  };
  EXPECT_EQ(tip("IDT_ONLINE"), QStringLiteral("Go online"));
  // A 100-character value comes back cut to 79 characters.
  EXPECT_EQ(tip("IDT_PV"), QString(79, 'p'));
  EXPECT_EQ(tip("IDC_COMBOPERIOD"), QStringLiteral("Period"));
  // An empty value, a missing key and a tool with no key all give an empty tip.
  EXPECT_TRUE(tip("IDT_STOP").isEmpty());
  EXPECT_TRUE(tip("IDT_SEARCH").isEmpty()) << "key missing";
  EXPECT_TRUE(tip(nullptr).isEmpty()) << "a tool without a tip";
}

// The files the program ships: every key that some part of the program looks up is there
// with a text in both languages, and the Chinese file is GBK as a Windows user keeps it.
struct Key {
  // One looked-up text, named by its ini section and key.
  const char* section;
  const char* key;
};

// Each pair must have a value in every shipped file, and in the Chinese file it must equal its
// UTF-8 source.
const Key kShippedKeys[] = {
    {"Lang", "Language"},
    {"String", "strBusy"},
    {"String", "strPortFail"},
    {"String", "strCommunication"},
    {"String", "strOpOK"},
    {"String", "strCommFail"},
    {"String", "strOpFail"},
    {"String", "strReady"},
    {"String", "strBreak"},
    {"String", "strFindMeter"},
    {"String", "strVersion"},
    {"String", "strTrimCurrent"},
    {"String", "strCurrentErr"},
    {"String", "R10KErr"},
    {"String", "SpanErr"},
    {"String", "Sen1WireErr"},
    {"String", "Sen2WireErr"},
    {"String", "SenMatchErr"},
    {"String", "strNOErr"},
    {"String", "strSetZero"},
    {"String", "strSetFull"},
    {"String", "strPVCurve"},
    {"String", "strCurrentCurve"},
    {"String", "strPercentCurve"},
    {"String", "strUnit"},
    {"String", "strData"},
    {"String", "strTime"},
    {"String", "strFileError"},
    {"MainDlg", "IDC_TAB1"},
    {"MainDlg", "IDC_TAB2"},
    {"MainDlg", "IDC_TAB3"},
    {"MainDlg", "IDC_TAB4"},
    {"MainDlg", "IDC_TAB5"},
    {"MainDlg", "IDC_STA_INF1"},
    {"MainDlg", "IDC_CMD_GETVARIN"},
    {"Menu", "IDS_MENU_FILE"},
    {"Menu", "IDM_FILE_EXIT"},
    {"Menu", "IDS_MENU_Process"},
    {"Menu", "IDT_ONLINE"},
    {"Menu", "IDT_SEARCH"},
    {"Menu", "IDT_RESET"},
    {"Menu", "IDT_STOP"},
    {"Menu", "IDS_MENU_ENV"},
    {"Menu", "IDS_MENU_PORT"},
    {"Menu", "IDS_MENU_LANG"},
    {"Menu", "IDS_MENU_HELP"},
    {"Menu", "IDM_HELP_ABOUT"},
    {"ToolBar", "IDT_ONLINE"},
    {"ToolBar", "IDT_SEARCH"},
    {"ToolBar", "IDT_RESET"},
    {"ToolBar", "IDT_PROINF"},
    {"ToolBar", "IDT_CONTACT"},
    {"ToolBar", "IDT_STOP"},
    {"ToolBar", "IDT_OPEN"},
    {"ToolBar", "IDT_SAVE"},
    {"ToolBar", "IDT_HisData"},
    {"ToolBar", "IDT_ALL"},
    {"ToolBar", "IDT_PV"},
    {"ToolBar", "IDT_CURRENT"},
    {"ToolBar", "IDT_PERCENT"},
    {"ToolBar", "IDC_COMBOPERIOD"},
    {"About", "IDOK"},
    {"KxView1", "IDC_STA1"},
    {"KxView1", "IDC_STA2"},
    {"KxView1", "IDC_StaCap1"},
    {"KxView1", "IDC_StaCap2"},
    {"KxView1", "IDC_RADIO8"},
    {"KxView1", "IDC_cmdSendFixI"},
    {"KxView1", "IDC_cmdExitI"},
    {"KxView1", "IDC_cmdTest1"},
    {"KxView1", "IDC_cmdTest2"},
    {"KxView2", "IDC_STA1"},
    {"KxView2", "IDC_STA2"},
    {"KxView2", "IDC_STA3"},
    {"KxView2", "IDC_STA4"},
    {"KxView2", "IDC_STA5"},
    {"KxView2", "IDC_STA6"},
    {"KxView2", "IDC_STA7"},
    {"KxView2", "IDC_STA8"},
    {"KxView2", "IDC_STA9"},
    {"KxView2", "IDC_STA10"},
    {"KxView2", "IDC_STA11"},
    {"KxView2", "IDC_STA12"},
    {"KxView2", "IDC_STA13"},
    {"KxView2", "IDC_STA14"},
    {"KxView2", "IDC_STA15"},
    {"KxView2", "IDC_STA16"},
    {"KxView2", "IDC_STA17"},
    {"KxView2", "IDC_RAO_SINGLESENSE"},
    {"KxView2", "IDC_RAO_DOUBLESENSE"},
    {"KxView2", "IDC_RAO_MODE1"},
    {"KxView2", "IDC_RAO_MODE2"},
    {"KxView2", "IDC_RAO_MODE3"},
    {"KxView2", "IDC_RAO_MODE4"},
    {"KxView2", "IDC_cmdRead2"},
    {"KxView2", "IDC_cmdWrite2"},
    {"KxView2", "IDC_cboOutSense1"},
    {"KxView2", "IDC_cboOutSense2"},
    {"KxView2", "IDC_cboDisMode1"},
    {"KxView2", "IDC_cboDisMode2"},
    {"KxView2", "IDC_cboDisMode3"},
    {"KxView2", "IDC_cboDisReo0"},
    {"KxView2", "IDC_cboDisReo1"},
    {"KxView2", "IDC_cboDisReo2"},
    {"KxView2", "IDC_cboDisReo3"},
    {"KxView3", "IDC_StaCap1"},
    {"KxView3", "IDC_StaCap2"},
    {"KxView3", "IDC_StaCap3"},
    {"KxView3", "IDC_STA1"},
    {"KxView3", "IDC_STA2"},
    {"KxView3", "IDC_STA3"},
    {"KxView3", "IDC_STA4"},
    {"KxView3", "IDC_STA5"},
    {"KxView3", "IDC_STA6"},
    {"KxView4", "strTime"},
    {"KxView4", "strData"},
    {"KxView4", "strUnit"},
    {"KxView4", "strPVCurve"},
    {"KxView4", "strCurrentCurve"},
    {"KxView4", "strPercentCurve"},
    {"KxView5", "IDC_CALI4MA"},
    {"KxView5", "IDC_CALI20MA"},
};

// QUILLON_PROGRAM_DIR expands to a string literal, as QStringLiteral requires. Exactly two files
// are expected there, English first.
TEST(ShippedLanguages, AreFoundNextToTheProgramWithEveryKey) {
  const LanguageFiles found = FindLanguageFiles(QStringLiteral(QUILLON_PROGRAM_DIR));
  ASSERT_EQ(found.names, QStringList({"English", "Simple Chinese"}));
  for (const QString& path : found.paths) {
    for (const Key& k : kShippedKeys) {
      EXPECT_FALSE(ReadProfileString(path, k.section, k.key).isEmpty())
          << path.toStdString() << " [" << k.section << "] " << k.key;
    }
  }
  // The version text is followed directly by the device's version: its blank is quoted.
  EXPECT_EQ(ReadProfileString(found.paths[0], "String", "strVersion"),
            QStringLiteral("Device version: "));
}

// The words for refusals, warnings, a lost port, a HART-IP link that cannot be opened
// and the device status: every key in
// both files, and the English file saying what the fallback of the link says.
TEST(ShippedLanguages, CarryTheLinkTextsWithTheFallbackInEnglish) {
  // Gathers the keyed texts of the link code, its log, the HART-IP errors and the status texts
  // returned for 0xFF. The English file (paths[0]) must hold each built-in English text exactly;
  // the other file only needs a value.
  const LanguageFiles found = FindLanguageFiles(QStringLiteral(QUILLON_PROGRAM_DIR));
  ASSERT_EQ(found.paths.size(), 2);
  std::vector<hart::KeyedText> texts = hart::AllKeyedTexts();
  for (const hart::KeyedText& t : hart::LogKeyedTexts()) texts.push_back(t);
  for (const hart::KeyedText& t : HartIpErrorTexts()) texts.push_back(t);
  // A StatusText is turned into a KeyedText so that one loop checks both kinds.
  for (const hart::StatusText& t : hart::DeviceStatusTexts(0xFF)) texts.push_back({t.key, t.english});
  for (const hart::KeyedText& t : texts) {
    EXPECT_EQ(ReadProfileString(found.paths[0], "String", t.key), QString::fromUtf8(t.english))
        << t.key;
    EXPECT_FALSE(ReadProfileString(found.paths[1], "String", t.key).isEmpty()) << t.key;
  }
  // strPortLost is not among the gathered texts, so it is checked on its own in both files.
  for (const QString& path : found.paths)
    EXPECT_FALSE(ReadProfileString(path, "String", "strPortLost").isEmpty());
}

// The Chinese file must fail the UTF-8 check yet still hold its ASCII Language line. The profile
// reader must decode it to the Unicode text.
TEST(ShippedLanguages, ChineseFileIsGbkAndReadsAsChinese) {
  const QString path = QStringLiteral(QUILLON_PROGRAM_DIR "/SimpleChinese.ini");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_FALSE(IsValidUtf8(bytes));
  EXPECT_TRUE(bytes.contains("Language=Simple Chinese"));
  // "传感器设置" in GBK.
  EXPECT_TRUE(bytes.contains("\xB4\xAB\xB8\xD0\xC6\xF7\xC9\xE8\xD6\xC3"));
  EXPECT_EQ(ReadProfileString(path, "MainDlg", "IDC_TAB2"), QStringLiteral("传感器设置"));

  // The same texts as the UTF-8 source it is made from.
  const QString source = QStringLiteral(QUILLON_LANG_SOURCE_DIR "/SimpleChinese.ini.utf8");
  // Every shipped key reads the same from the GBK file and from its UTF-8 source, so the
  // conversion lost nothing.
  for (const Key& k : kShippedKeys) {
    EXPECT_EQ(ReadProfileString(path, k.section, k.key),
              ReadProfileString(source, k.section, k.key))
        << k.section << " " << k.key;
  }
}

// Qt's own texts follow the language: a box's OK (the language file's word) and what the
// file leaves to Qt (file dialogs, Qt's standard buttons) from Qt's translation.
TEST(QtTexts, OkButtonAndQtsOwnTextsSpeakTheLanguage) {
  // Not a fixture test, so the guard is declared here.
  LanguageGuard guard;
  const LanguageFiles found = FindLanguageFiles(QStringLiteral(QUILLON_PROGRAM_DIR));
  const struct {
    const char* language;
    const char* ok;
    const char* open;
    const char* cancel;
  } cases[] = {{"Simple Chinese", "确定", "打开", "取消"}, {"English", "OK", "&Open", "Cancel"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    SelectLanguageFile(found, QString::fromUtf8(c.language));
    // Loading Qt's own translation must succeed for both languages.
    EXPECT_TRUE(UseQtTranslations(QString::fromUtf8(c.language)));
    // The hook is taken out so ShowMessage builds a real QMessageBox. It is put back once the box
    // has closed.
    const MessageHook hook = std::exchange(g_messageHook, nullptr);
    QString ok;
    // The zero-delay timer fires once the box is running its event loop. It finds the visible
    // message box, records its OK text and accepts it, so ShowMessage can return.
    QTimer::singleShot(0, [&ok] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        if (QAbstractButton* b = box->button(QMessageBox::Ok)) ok = b->text();
        box->accept();
      }
    });
    ShowMessage(nullptr, QString(), QStringLiteral("text"), MsgIcon::Information);
    g_messageHook = hook;
    EXPECT_EQ(ok, QString::fromUtf8(c.ok));
    // The file dialog's Open text may carry more after the word, so only its start is compared.
    EXPECT_TRUE(QCoreApplication::translate("QFileDialog", "&Open")
                    .startsWith(QString::fromUtf8(c.open)))
        << QCoreApplication::translate("QFileDialog", "&Open").toStdString();
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8(c.cancel));
  }
}

// Every box has the one title "HART", also where none is given.
TEST(QtTexts, EveryBoxIsTitledHart) {
  // With the recorder in place and no title given, the recorded title is still HART.
  MessageRecorder boxes;
  ShowMessage(nullptr, QString(), QStringLiteral("text"), MsgIcon::Information);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, QStringLiteral("HART"));
}

}  // namespace
