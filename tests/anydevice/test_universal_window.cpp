// The universal page and the family gate in the real window, against the simulator's
// other maker's HART 7 transmitter and against the family's own.
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <algorithm>

#include "Language.h"
#include "MessageBox.h"
#include "WindowFixture.h"

namespace {

using namespace universal_page;

// The position of the universal page among the window's tabs. Page() casts the widget at this
// index, which gives null if the page moves.
constexpr int kUniversalTab = 5;

class UniversalWindow : public WindowTest {
 protected:
  // The fixture's steady configuration with only the device kind changed, so this is another
  // maker's HART 7 device.
  static quillonsim::DeviceConfig Other() {
    quillonsim::DeviceConfig c = Steady();
    c.kind = quillonsim::DeviceKind::kUniversal7;
    return c;
  }
  CUniversalPage* Page() {
    return qobject_cast<CUniversalPage*>(window->tabs()->widget(kUniversalTab));
  }
  QWidget* SensorPage() { return window->tabs()->widget(kSensorTab); }
  // A universal read is two steps: command 0, then the rest, which is queued from its answer. Each
  // step is waited for, with posted events handled in between. UpdateFamilyPages is called at the
  // end, so that the sensor page's gate reflects the new identity before the test checks it.
  void ReadUniversal() {
    window->tabs()->setCurrentIndex(kUniversalTab);
    Click(Page(), kRead);
    ASSERT_TRUE(Finish());
    QApplication::processEvents();  // the rest of the read follows command 0's answer
    ASSERT_TRUE(Finish());
    Page()->UpdateFamilyPages();
  }
  QString Status() { return Item<QPlainTextEdit>(Page(), kAdditional)->toPlainText(); }
  // PNGs for the report when QUILLON_SHOTS_DIR names a directory.
  void Shot(const QString& name) {
    // With the variable unset or empty no picture is taken, so the tests pass the same way either
    // way.
    const QString dir = qEnvironmentVariable("QUILLON_SHOTS_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    QApplication::processEvents();
    window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
  }
  // Also true for an empty list. Tests use it to show that the other maker's device was sent no
  // command of 128 or above.
  static bool AllBelow128(const std::vector<int>& commands) {
    return std::all_of(commands.begin(), commands.end(), [](int c) { return c < 128; });
  }
};

TEST_F(UniversalWindow, AnotherMakersDeviceOnTheUniversalPageAndTheFamilyPageShut) {
  // One window per language, dropped at the end of each pass, so that the second pass reads into a
  // fresh window.
  for (const QString language : {QStringLiteral("English"), QStringLiteral("Simple Chinese")}) {
    SCOPED_TRACE(language.toStdString());
    MakeWindow({Other()}, {}, language);
    ReadUniversal();
    // An identified maker is shown as its name followed by its code.
    EXPECT_EQ(Text(Page(), kManufacturer), QStringLiteral("Endress+Hauser (0x0011)"));
    EXPECT_EQ(Text(Page(), kDeviceType), QStringLiteral("0xE0A5"));
    EXPECT_EQ(Text(Page(), kRevision), QStringLiteral("7"));
    EXPECT_EQ(Text(Page(), kLongTag), QStringLiteral("TT-4711 REACTOR 2 JACKET OUTLET"));
    EXPECT_TRUE(Text(Page(), kPv).startsWith(QStringLiteral("45.000")))
        << Text(Page(), kPv).toStdString();
    EXPECT_TRUE(Text(Page(), kPv + 2).endsWith(QStringLiteral("mA")));
    // The Celsius sign depends on the language: "°C" in English, the single sign ℃ in Chinese, and
    // the unit field and the value's suffix must match.
    const QString celsius =
        language == QStringLiteral("English") ? QStringLiteral("°C") : QStringLiteral("℃");
    EXPECT_TRUE(Text(Page(), kPv).endsWith(celsius)) << Text(Page(), kPv).toStdString();
    EXPECT_EQ(Text(Page(), kUnit), celsius);
    EXPECT_FALSE(Text(Page(), kPvStatus).isEmpty()) << "HART 7: the variable's status";
    // "More status available" after power-up: command 48 was read, in words.
    const QString environment = language == QStringLiteral("English")
                                    ? QStringLiteral("Environmental conditions out of range")
                                    : QStringLiteral("环境条件超出范围");
    EXPECT_TRUE(Status().contains(environment)) << Status().toStdString();
    // The raw additional status bytes appear beside their meaning in words.
    EXPECT_TRUE(Status().contains(QStringLiteral("01 00 00 00 00 00"))) << "the device's own bytes";

    auto* reason = Item<QLabel>(SensorPage(), kFamilyReason);
    EXPECT_TRUE(reason->isVisibleTo(SensorPage()));
    EXPECT_TRUE(reason->text().contains(QStringLiteral("Endress+Hauser")))
        << reason->text().toStdString();
    // Every word of the banner in the window's language, around the maker and numbers.
    EXPECT_EQ(reason->text().contains(QStringLiteral("type")),
              language == QStringLiteral("English"))
        << reason->text().toStdString();
    EXPECT_FALSE(SensorPage()->isEnabled());
    // Every direct child other than the reason label is disabled, so the banner stays readable on
    // a shut page.
    for (QWidget* child : SensorPage()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (child != reason) EXPECT_FALSE(child->isEnabled());
    const QString suffix =
        language == QStringLiteral("English") ? QStringLiteral("en") : QStringLiteral("zh");
    Shot(QStringLiteral("universal-page-") + suffix);
    window->tabs()->setCurrentIndex(kSensorTab);
    Shot(QStringLiteral("family-page-shut-") + suffix);
    // Checked after both screenshots, so it covers everything sent in this window.
    EXPECT_TRUE(AllBelow128(SentCommands()));
    window.reset();
  }
}

// What was read in one language is worded again in the other when it is chosen: the
// unit, each variable's status and the additional status follow without a new Read.
TEST_F(UniversalWindow, ReadValuesAreWordedAgainOnALanguageSwitch) {
  MakeWindow({Other()}, {}, QStringLiteral("English"));
  ReadUniversal();
  ASSERT_EQ(Text(Page(), kUnit), QStringLiteral("°C"));
  ASSERT_TRUE(Status().contains(QStringLiteral("Environmental conditions out of range")));
  const QString englishStatus = Text(Page(), kPvStatus);
  const int chinese =
      static_cast<int>(window->languages().names.indexOf(QStringLiteral("Simple Chinese")));
  ASSERT_GE(chinese, 0);
  // Called for its effect: the empty check at the end counts only what is sent after the language
  // switch.
  SentCommands();
  // Chooses the language by its menu command, the first language command plus its index.
  window->OnCommand(kCmdFirstLanguage + chinese);
  // The rewording may arrive through the event loop, so the test waits up to three seconds for the
  // unit to change.
  EXPECT_TRUE(QTest::qWaitFor([this] { return Text(Page(), kUnit) == QStringLiteral("℃"); }, 3000));
  EXPECT_TRUE(Status().contains(QStringLiteral("环境条件超出范围"))) << Status().toStdString();
  EXPECT_TRUE(Text(Page(), kPv).endsWith(QStringLiteral("℃"))) << Text(Page(), kPv).toStdString();
  // A HART 7 variable status might be empty in English; only a status that was shown is required
  // to change.
  if (!englishStatus.isEmpty()) EXPECT_NE(Text(Page(), kPvStatus), englishStatus);
  EXPECT_TRUE(SentCommands().empty()) << "nothing is read again";
}

TEST_F(UniversalWindow, WritesAskFirstWithNoAsTheAnswerOfChoice) {
  MakeWindow({Other()});
  ReadUniversal();
  SentCommands();
  Type(Page(), kDamping, QStringLiteral("4.5"));
  // The first box is answered No, and the empty list of sent commands that follows proves the
  // write waits for that answer.
  boxes.answers = {MsgResult::No};
  Click(Page(), kWriteDamping);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown.back().buttons, MsgButtons::YesNo);
  EXPECT_TRUE(SentCommands().empty()) << "declined: nothing sent";

  boxes.answers = {MsgResult::Yes};
  Click(Page(), kWriteDamping);
  // The write is followed by further reads, including the read-back checked below, so the test
  // waits three times with posted events handled in between.
  ASSERT_TRUE(Finish());
  QApplication::processEvents();
  ASSERT_TRUE(Finish());
  QApplication::processEvents();
  ASSERT_TRUE(Finish());
  const std::vector<int> sent = SentCommands();
  EXPECT_NE(std::find(sent.begin(), sent.end(), 34), sent.end());
  EXPECT_TRUE(AllBelow128(sent));
  EXPECT_EQ(Text(Page(), kDamping), QStringLiteral("4.50")) << "read back";
  // The device counted the write, and the page shows the counter from the read that followed it.
  EXPECT_EQ(Text(Page(), kChanges), QStringLiteral("1")) << "the device counted the change";

  // The write left "configuration changed" set: cleared with 38, naming the counter.
  ASSERT_TRUE(hart.record.deviceStatus & 0x40);
  // The clear action also asks first, and Yes lets it through.
  boxes.answers = {MsgResult::Yes};
  Click(Page(), kClearChanged);
  ASSERT_TRUE(Finish());
  QApplication::processEvents();
  ASSERT_TRUE(Finish());
  QApplication::processEvents();
  ASSERT_TRUE(Finish());
  const std::vector<int> cleared = SentCommands();
  EXPECT_NE(std::find(cleared.begin(), cleared.end(), 38), cleared.end());
  EXPECT_FALSE(hart.record.deviceStatus & 0x40);
}

TEST_F(UniversalWindow, NothingIsWrittenBeforeTheDeviceWasRead) {
  MakeWindow({Other()});
  window->tabs()->setCurrentIndex(kUniversalTab);
  // Before any read, every write and reset control is disabled, so no write can go to a device
  // that has not been identified.
  for (int id : {kWriteRange, kWriteDamping, kWriteLongTag, kClearChanged, kDeviceReset})
    EXPECT_FALSE(Item(Page(), id)->isEnabled()) << id;
}

TEST_F(UniversalWindow, TheFamilyKeepsItsPages) {
  // The default window holds the family's own transmitter. Its sensor page stays open and the
  // banner stays hidden.
  MakeWindow();
  ReadUniversal();
  EXPECT_FALSE(Item<QLabel>(SensorPage(), kFamilyReason)->isVisibleTo(SensorPage()));
  EXPECT_TRUE(SensorPage()->isEnabled());
  EXPECT_TRUE(Item(SensorPage(), sensor_page::kRead)->isEnabled());
  EXPECT_TRUE(Text(Page(), kManufacturer).startsWith(QStringLiteral("Rosemount")));
  EXPECT_EQ(Text(Page(), kLongTag), QString()) << "HART 5 has none";
  // With no long tag in HART 5, its write stays disabled even after a read.
  EXPECT_FALSE(Item(Page(), kWriteLongTag)->isEnabled());
}

// The family's HART 5 transmitter has no command 48: its refusal names the command as
// HART does and says what the device answered; the status pane does not call it a
// failed communication. The page's Read shows the values it read in the Current Value
// box above the tabs too.
TEST_F(UniversalWindow, TheFamilysAnswersOnTheUniversalPage) {
  MakeWindow();
  ReadUniversal();
  const QString pv = Text(Page(), kPv);
  ASSERT_FALSE(pv.isEmpty());
  const QString panel = GetItemText(GetDlgItem(window.get(), kPvLabel));
  // Only the leading number is compared, because the panel and the page may format the unit
  // differently.
  EXPECT_EQ(panel.section(QLatin1Char(' '), 0, 0), pv.section(QLatin1Char(' '), 0, 0))
      << "panel " << panel.toStdString() << ", page " << pv.toStdString();
  EXPECT_EQ(GetItemText(GetDlgItem(window.get(), kCurrentLabel)),
            Text(Page(), kCurrent).section(QLatin1Char(' '), 0, 0));

  // Boxes from the read are dropped, so that the one box checked next comes from command 48 alone.
  boxes.shown.clear();
  Click(Page(), kReadAdditional);
  ASSERT_TRUE(Finish());
  QApplication::processEvents();
  ASSERT_EQ(boxes.shown.size(), 1u);
  const QString said = boxes.shown.back().text;
  EXPECT_TRUE(said.contains(QStringLiteral("48 (Read additional device status)")))
      << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("Command not implemented"))) << said.toStdString();
  EXPECT_FALSE(said.contains(QStringLiteral("Device-specific"))) << said.toStdString();
  // A refusal is an answer, so the status pane names command 48 and does not show the general
  // failure text.
  EXPECT_NE(window->statusText(0), LangText("strOpFail"));
  EXPECT_TRUE(window->statusText(0).contains(QStringLiteral("48"))) << window->statusText(0).toStdString();
}

}  // namespace
