// File > Save device configuration... and File > Compare with device... in the real
// window against the simulated transmitter: the menu clicked, the comparison table,
// the write-back question and the result table, in both languages.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>

#include "ConfigDialogs.h"
#include "ConfigFile.h"
#include "Encodings.h"
#include "FileDialog.h"
#include "WindowFixture.h"

namespace {

// Adds to the window fixture what the configuration tests need: menu clicks, a set file-dialog
// answer, writes straight to the simulated device, and row lookups in the configuration tables.
class ConfigWindow : public WindowTest {
 protected:
  void TearDown() override {
    // The hook is a global outside the window, so it is cleared before the base fixture drops the
    // window, and one test's chosen path never answers a dialog in the next test.
    g_fileDialogHook = nullptr;
    WindowTest::TearDown();
  }

  // Opens File with the mouse and clicks the item of `command`.
  void ClickFileMenu(int command) {
    QMenuBar* bar = window->menuBar();
    // The first action of the menu bar is taken as File.
    QAction* fileMenu = bar->actions().at(0);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(fileMenu).center());
    QMenu* menu = fileMenu->menu();
    // The popup must be on screen before its item geometry means anything, or the second click
    // lands nowhere.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QAction* item = window->commandAction(command);
    ASSERT_TRUE(item);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
  }

  // The file dialog answers `path`.
  void ChooseFile(const QString& path) {
    // The path is captured by value, and every file dialog opened before TearDown gets it,
    // whatever it asks.
    g_fileDialogHook = [path](const FileDialogRequest&) { return path; };
  }

  CConfigActions* Actions() { return CConfigActions::Of(window.get()); }

  // A write straight to the device, past the program, as at the device itself.
  void Poke(std::uint8_t command, std::vector<std::uint8_t> data) {
    quillonsim::CSimDevice& d = line->Device(0);
    hartframe::Request request;
    request.longFrame = true;
    request.address = d.LongAddress();
    request.command = command;
    request.data = std::move(data);
    const auto reply = d.Handle(request, Seconds());
    ASSERT_TRUE(reply && reply->responseCode == 0);
  }
  // Makes the three changes the comparisons expect to find: the upper range, the alarm choice and
  // the tag.
  void ChangeDeviceByHand() {
    // Command 35 data is the byte 32, then 150 and 0 as wire floats: 1 + 4 + 4 = 9 bytes.
    std::vector<std::uint8_t> range{32};
    for (float v : {150.0f, 0.0f}) {
      const auto bytes = FloatToWire(v);
      range.insert(range.end(), bytes.begin(), bytes.end());
    }
    Poke(35, range);
    Poke(187, {0, 1, 1});  // alarm low
    // The packed tag and descriptor, followed by the three bytes 14, 3, 124.
    std::vector<std::uint8_t> ident;
    for (const std::string& packed : {PackAscii("TT-999", 8), PackAscii("BOILER FEED", 16)})
      ident.insert(ident.end(), packed.begin(), packed.end());
    ident.insert(ident.end(), {14, 3, 124});
    Poke(18, ident);
  }

  // Matches on the translated label of "strCfg_" plus the key, so the same lookup works in either
  // language; -1 when no row carries that label.
  static int RowOf(QTableWidget* table, const char* fieldKey) {
    const QString label = LangText((std::string("strCfg_") + fieldKey).c_str());
    for (int r = 0; r < table->rowCount(); ++r) {
      if (table->item(r, 0) && table->item(r, 0)->text() == label) return r;
    }
    return -1;
  }
  static bool Highlighted(QTableWidget* table, int row) {
    // Any background brush counts as highlighted; only a row with no brush is plain.
    return table->item(row, 0)->background().style() != Qt::NoBrush;
  }

  // Saves the device into `path` through the menu.
  void SaveThroughMenu(const QString& path) {
    ChooseFile(path);
    ClickFileMenu(kCmdSaveConfig);
    // Saving reads the device first, so the batch must end before the file can exist.
    ASSERT_TRUE(Finish());
    ASSERT_TRUE(QFile::exists(path));
  }
  CConfigTableDialog* CompareThroughMenu(const QString& path) {
    ChooseFile(path);
    ClickFileMenu(kCmdCompareConfig);
    // EXPECT rather than ASSERT, because the helper returns a value; callers ASSERT on the
    // returned pointer, which may be null.
    EXPECT_TRUE(Finish());
    CConfigTableDialog* dialog = Actions()->compareDialog();
    EXPECT_TRUE(dialog && dialog->isVisible());
    return dialog;
  }

  // A picture for looking at, when asked for.
  static void Shoot(QWidget* w, const QString& name) {
    const QString dir = qEnvironmentVariable("QUILLON_SCREENSHOT_DIR");
    // Pictures are taken only when QUILLON_SCREENSHOT_DIR is set, so ordinary runs write no files.
    if (dir.isEmpty()) return;
    // Pending paints are handled first, so the grab shows the final layout.
    QApplication::processEvents();
    w->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
  }

  // Fills %1 to %4 by plain replacement in the order written, skipped, refused, not done;
  // Counts(2, 1, 0, 0) gives the line for two written and one skipped.
  static QString Counts(int written, int skipped, int refused, int notDone) {
    return LangText("strCfgResultCounts")
        .replace(QStringLiteral("%1"), QString::number(written))
        .replace(QStringLiteral("%2"), QString::number(skipped))
        .replace(QStringLiteral("%3"), QString::number(refused))
        .replace(QStringLiteral("%4"), QString::number(notDone));
  }

  // Holds the configuration files, apart from the settings directory.
  QTemporaryDir files;
};

// The only difference is the tag, and the identity is not chosen: nothing is written,
// and the result says so instead of "every differing field was written".
TEST_F(ConfigWindow, AWriteBackThatSkipsEveryDifferenceSaysNothingWasWritten) {
  MakeWindow();
  const QString path = files.filePath(QStringLiteral("tt101.json"));
  SaveThroughMenu(path);
  std::vector<std::uint8_t> ident;
  for (const std::string& packed : {PackAscii("TT-999", 8), PackAscii("BOILER FEED", 16)})
    ident.insert(ident.end(), packed.begin(), packed.end());
  ident.insert(ident.end(), {14, 3, 124});
  // Only the tag and descriptor change on the device, so the tag is the single difference.
  Poke(18, ident);
  CConfigTableDialog* compare = CompareThroughMenu(path);
  ASSERT_TRUE(compare);
  QTest::mouseClick(compare->accept(), Qt::LeftButton);
  CConfigTableDialog* question = Actions()->question();
  ASSERT_TRUE(question && question->isVisible());
  // Marks every request so far as seen, so the next call returns only what the write-back sends.
  SentCommands();
  QTest::mouseClick(question->accept(), Qt::LeftButton);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 15, 147, 146, 12, 13, 16})) << "read back only";
  CConfigTableDialog* result = Actions()->resultDialog();
  ASSERT_TRUE(result && result->isVisible());
  // With nothing written, the summary is the "none" text over counts of 0 written and 1 skipped.
  EXPECT_EQ(result->summary()->text(),
            LangText("strCfgResultNone") + QStringLiteral("\n") + Counts(0, 1, 0, 0));
  EXPECT_FALSE(LangText("strCfgResultNone").isEmpty());
  // The read-back still finds the hand-set tag: the skip reached the device.
  EXPECT_EQ(hart.record.tag, "TT-999");
}

TEST_F(ConfigWindow, CompareHighlightsExactlyTheChangedFieldsAndWriteBackLeavesIdentityAlone) {
  MakeWindow();
  const QString path = files.filePath(QStringLiteral("tt101.json"));
  SaveThroughMenu(path);
  // The status bar shows the saved text followed by the path in native separators.
  EXPECT_EQ(window->statusText(0), LangText("strCfgSaved") + QDir::toNativeSeparators(path));
  ChangeDeviceByHand();

  CConfigTableDialog* compare = CompareThroughMenu(path);
  ASSERT_TRUE(compare);
  QTableWidget* table = compare->table();
  // Every field but the long tag, which a HART 5 device has not.
  EXPECT_EQ(table->rowCount(), static_cast<int>(ConfigFields().size()) - 1);
  // Exactly three rows are highlighted (upper range, alarm and tag), and no other.
  for (int r = 0; r < table->rowCount(); ++r) {
    const QString label = table->item(r, 0)->text();
    const bool changed =
        r == RowOf(table, "upper_range") || r == RowOf(table, "alarm") || r == RowOf(table, "tag");
    EXPECT_EQ(Highlighted(table, r), changed) << label.toStdString();
  }
  // Column 1 holds the file's value and column 2 the device's.
  EXPECT_EQ(table->item(RowOf(table, "upper_range"), 1)->text(), QStringLiteral("100"));
  EXPECT_EQ(table->item(RowOf(table, "upper_range"), 2)->text(), QStringLiteral("150"));
  EXPECT_TRUE(compare->summary()->text().contains(LangText("strCfgDiffer") + QStringLiteral("3")));
  // The file and the device are of the same type, so no warning is shown.
  EXPECT_FALSE(compare->warning()->isVisible());

  QTest::mouseClick(compare->accept(), Qt::LeftButton);
  CConfigTableDialog* question = Actions()->question();
  ASSERT_TRUE(question && question->isVisible());
  EXPECT_EQ(question->windowTitle(), LangText("strCfgWriteTitle"));
  EXPECT_EQ(question->table()->rowCount(), 3);  // the differences only
  // The identity is left out by default, so the tag difference is shown but not highlighted for
  // writing.
  EXPECT_FALSE(question->identity()->isChecked());
  EXPECT_FALSE(Highlighted(question->table(), RowOf(question->table(), "tag")));
  EXPECT_TRUE(Highlighted(question->table(), RowOf(question->table(), "upper_range")));
  SentCommands();
  QTest::mouseClick(question->accept(), Qt::LeftButton);
  ASSERT_TRUE(Finish());
  // The sensor page's batch without the writes that change nothing, then the read-back.
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 35, 187, 42, 0, 15, 147, 146, 12, 13, 16}));

  CConfigTableDialog* result = Actions()->resultDialog();
  ASSERT_TRUE(result && result->isVisible());
  QTableWidget* rows = result->table();
  EXPECT_EQ(rows->item(RowOf(rows, "upper_range"), 3)->text(), LangText("strCfgWritten"));
  EXPECT_EQ(rows->item(RowOf(rows, "alarm"), 3)->text(), LangText("strCfgWritten"));
  EXPECT_EQ(rows->item(RowOf(rows, "tag"), 3)->text(), LangText("strCfgSkipped"));
  EXPECT_EQ(rows->item(RowOf(rows, "damping"), 3)->text(), LangText("strCfgUnchanged"));
  // The skipped tag is counted as skipped, not as written.
  EXPECT_EQ(
      result->summary()->text().toStdString(),
      (LangText("strCfgResultSkipped") + QStringLiteral("\n") + Counts(2, 1, 0, 0)).toStdString());
  EXPECT_EQ(hart.record.tag, "TT-999");  // read back: the identity was left alone
  // Closed so that the next comparison opens a fresh dialog.
  result->close();

  // Again, with the identity this time: only the tag is left to write.
  compare = CompareThroughMenu(path);
  QTest::mouseClick(compare->accept(), Qt::LeftButton);
  question = Actions()->question();
  ASSERT_TRUE(question);
  // Checking the identity turns the tag row into one that will be written.
  QTest::mouseClick(question->identity(), Qt::LeftButton, {},
                    QPoint(6, question->identity()->height() / 2));
  EXPECT_TRUE(question->identity()->isChecked());
  EXPECT_TRUE(Highlighted(question->table(), RowOf(question->table(), "tag")));
  SentCommands();
  QTest::mouseClick(question->accept(), Qt::LeftButton);
  ASSERT_TRUE(Finish());
  // The only write is command 18, between two command-0 requests, then the same read-back.
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 18, 0, 15, 147, 146, 12, 13, 16}));
  // The file's tag is now on the device.
  EXPECT_EQ(hart.record.tag, "TT101");
}

TEST_F(ConfigWindow, AFileThatWouldBeRefusedIsRefusedBeforeThePortOpens) {
  MakeWindow();
  const QString path = files.filePath(QStringLiteral("good.json"));
  SaveThroughMenu(path);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray text = file.readAll();
  file.close();
  // Only the unit text changes, so validation alone must turn the file away.
  text.replace("\"unit\": \"°C\"", "\"unit\": \"degC\"");
  const QString bad = files.filePath(QStringLiteral("bad.json"));
  QFile out(bad);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(text);
  out.close();
  // The port is closed first, so the test can show the refusal comes before any reopening.
  window->OnCommand(kCmdStop);  // closes the port
  const int opens = log.opens;
  SentCommands();
  ChooseFile(bad);
  ClickFileMenu(kCmdCompareConfig);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_TRUE(boxes.shown[0].text.startsWith(LangText("strCfgInvalid")));
  EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("output.unit: unknown unit 'degC'")));
  // No open and no request: the file was refused before the link was touched.
  EXPECT_EQ(log.opens, opens);
  EXPECT_TRUE(SentCommands().empty());
  // A refused file leaves no comparison dialog.
  EXPECT_FALSE(Actions()->compareDialog());
}

TEST_F(ConfigWindow, AnotherDeviceTypeIsWarnedOfInTheTableAndTheQuestion) {
  MakeWindow();
  const QString path = files.filePath(QStringLiteral("other.json"));
  SaveThroughMenu(path);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray text = file.readAll();
  file.close();
  // Changes only the device type, so every configured value still matches.
  text.replace("\"device_type\": 8", "\"device_type\": 9");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  file.close();
  CConfigTableDialog* compare = CompareThroughMenu(path);
  ASSERT_TRUE(compare);
  EXPECT_TRUE(compare->warning()->isVisible());
  EXPECT_EQ(compare->warning()->text(), LangText("strCfgOtherType"));
  // The type row is marked, yet the summary reports equal values and the write button stays
  // disabled.
  EXPECT_TRUE(Highlighted(compare->table(), RowOf(compare->table(), "device_type")));
  EXPECT_TRUE(compare->summary()->text().contains(LangText("strCfgEqual")));
  EXPECT_FALSE(compare->accept()->isEnabled());  // nothing to write
}

// The comparison and the question in each language, as pictures when asked for.
class ConfigWindowLanguage : public ConfigWindow,
                             public ::testing::WithParamInterface<const char*> {};

// The language is stored before the window is made, so the window starts in it.
TEST_P(ConfigWindowLanguage, CompareTableAndQuestionTakeTheirTextsFromTheLanguageFile) {
  const QString language = QString::fromUtf8(GetParam());
  MakeWindow({Steady()}, {}, language);
  ASSERT_EQ(window->currentLanguage(), language);
  EXPECT_EQ(window->commandAction(kCmdCompareConfig)->text(),
            LangText("Menu", "IDM_FILE_COMPARECONFIG"));
  const QString path = files.filePath(QStringLiteral("shot.json"));
  SaveThroughMenu(path);
  ChangeDeviceByHand();
  CConfigTableDialog* compare = CompareThroughMenu(path);
  ASSERT_TRUE(compare);
  EXPECT_EQ(compare->windowTitle(), LangText("strCfgCompareTitle"));
  EXPECT_EQ(compare->table()->horizontalHeaderItem(2)->text(), LangText("strCfgColDevice"));
  EXPECT_FALSE(compare->accept()->text().isEmpty());
  // Used only to name the pictures.
  const QString suffix =
      language == QStringLiteral("English") ? QStringLiteral("english") : QStringLiteral("chinese");
  // Scrolls the changed upper-range row into view so the picture shows a highlighted row.
  compare->table()->scrollToItem(compare->table()->item(RowOf(compare->table(), "upper_range"), 0));
  Shoot(compare, QStringLiteral("config-compare-") + suffix);
  QTest::mouseClick(compare->accept(), Qt::LeftButton);
  CConfigTableDialog* question = Actions()->question();
  ASSERT_TRUE(question);
  EXPECT_EQ(question->identity()->text(), LangText("strCfgWithIdentity"));
  EXPECT_EQ(question->summary()->text(), LangText("strCfgWriteAsk"));
  Shoot(question, QStringLiteral("config-question-") + suffix);
  QTest::mouseClick(question->accept(), Qt::LeftButton);
  ASSERT_TRUE(Finish());
  ASSERT_TRUE(Actions()->resultDialog());
  Shoot(Actions()->resultDialog(), QStringLiteral("config-result-") + suffix);
}

// Runs the test once for each of the two language files.
INSTANTIATE_TEST_SUITE_P(BothLanguages, ConfigWindowLanguage,
                         ::testing::Values("English", "Simple Chinese"));

}  // namespace
