/*
 * Drives the info page of the main window through its buttons and boxes against a simulated line,
 * and checks what the page shows, which commands go out and which bytes the simulated device then
 * holds. Each step clicks a button, waits for the queued commands with Finish(), and compares
 * SentCommands() with the expected command numbers. SentCommands() also empties its log, so a call
 * whose result is dropped clears it. The address change is offered only after an identification
 * read, and goes only to the device that read came from.
 */
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>

#include "DeviceInfo.h"
#include "WindowFixture.h"

namespace {

using namespace info_page;

class InfoPageTest : public WindowTest {
 protected:
  // Builds the window on the default line, opens the info tab and drops the commands sent so far,
  // so each test's first expectation starts from an empty log.
  void SetUp() override {
    WindowTest::SetUp();
    MakeWindow();
    SelectTab(kInfoTab);
    page = window->infoPage();
    SentCommands();
  }
  // Update writes only what a read showed.
  void ReadAll() {
    Click(page, kReadInfo);
    ASSERT_TRUE(Finish());
    Click(page, kReadFinalAssembly);
    ASSERT_TRUE(Finish());
    // Discards the commands of both reads so callers check only what follows.
    SentCommands();
  }
  QWidget* page = nullptr;
};

TEST_F(InfoPageTest, ReadsAndWritesTheIdentification) {
  Click(page, kReadInfo);
  ASSERT_TRUE(Finish());
  // The read opens with command 0, then sends 12 and 13.
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 12, 13}));
  auto* picker = Item<QDateEdit>(page, kDate);
  EXPECT_EQ(picker->date(), QDate(2024, 3, 14));
  // Only the date comes from the device; the time part stays at midnight.
  EXPECT_EQ(picker->time(), QTime(0, 0));
  EXPECT_EQ(Text(page, kTag), QStringLiteral("TT101"));
  EXPECT_EQ(Text(page, kDescriptor), QStringLiteral("BOILER FEED"));
  EXPECT_EQ(Text(page, kMessage), QStringLiteral("QUILLON SIMULATED TRANSMITTER"));

  picker->setDate(QDate(2031, 11, 2));
  // Twenty lower-case letters: the device keeps the first eight, upper-cased, as the read-back
  // below shows.
  Type(page, kTag, QStringLiteral("abcdefghijklmnopqrst"));
  Type(page, kDescriptor, QStringLiteral("feed pump b"));
  Type(page, kMessage, QStringLiteral("checked by r. ng"));
  Click(page, kUpdateInfo);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 17, 18}));

  // What the device keeps now, read back through the page.
  for (int id : {kTag, kDescriptor, kMessage}) Type(page, id, QString());
  Click(page, kReadInfo);
  ASSERT_TRUE(Finish());
  // 'abcdefghijklmnopqrst' comes back as 'ABCDEFGH', the first eight letters upper-cased.
  EXPECT_EQ(Text(page, kTag), QStringLiteral("ABCDEFGH"));
  EXPECT_EQ(Text(page, kDescriptor), QStringLiteral("FEED PUMP B"));
  EXPECT_EQ(Text(page, kMessage), QStringLiteral("CHECKED BY R. NG"));
  EXPECT_EQ(picker->date(), QDate(2031, 11, 2));
}

TEST_F(InfoPageTest, FinalAssemblyNumber) {
  Click(page, kReadFinalAssembly);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 16}));
  EXPECT_EQ(Text(page, kFinalAssembly), QStringLiteral("01AB0C"));
  Type(page, kFinalAssembly, QStringLiteral("7f0a21"));
  Click(page, kUpdateFinalAssembly);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 19}));
  // Six hex digits become three bytes, pair by pair: '7f0a21' is 0x7F, 0x0A, 0x21.
  EXPECT_EQ(AskDevice(16), (std::vector<std::uint8_t>{0x7F, 0x0A, 0x21}));
}

// What is typed is what is written: each box takes only what the device keeps.
TEST_F(InfoPageTest, TextBoxesHoldNoMoreThanTheDeviceKeeps) {
  // Characters each box accepts, the same count the device keeps; the final assembly box takes six
  // hex digits.
  const struct {
    int id;
    int keeps;
  } boxes_[] = {{kTag, 8}, {kDescriptor, 16}, {kMessage, 32}, {kFinalAssembly, 6}};
  ReadAll();
  const QString typed = QStringLiteral("0123456789ABCDEF0123456789ABCDEF0123456789");
  for (const auto& b : boxes_) {
    SCOPED_TRACE(b.id);
    Type(page, b.id, typed);
    // Typing 42 characters leaves exactly the first `keeps` of them, for example eight for the
    // tag.
    EXPECT_EQ(Text(page, b.id), typed.left(b.keeps));
    // Pasted text is cut as well.
    auto* edit = Item<QLineEdit>(page, b.id);
    edit->clear();
    edit->insert(typed);
    EXPECT_EQ(edit->text().size(), b.keeps);
  }
  Type(page, kTag, QStringLiteral("tt-102 boiler"));
  Type(page, kDescriptor, QStringLiteral("feed pump b, north side"));
  Type(page, kMessage, QStringLiteral("checked 2026-12-15 by r. ng, loop ok, next in june"));
  Click(page, kUpdateInfo);
  ASSERT_TRUE(Finish());
  for (int id : {kTag, kDescriptor, kMessage}) Type(page, id, QString());
  Click(page, kReadInfo);
  ASSERT_TRUE(Finish());
  // 'tt-102 boiler' is cut to eight characters by the box and comes back upper-cased; the
  // descriptor keeps 16, ending at 'NOR'.
  EXPECT_EQ(Text(page, kTag), QStringLiteral("TT-102 B"));
  EXPECT_EQ(Text(page, kDescriptor), QStringLiteral("FEED PUMP B, NOR"));
  EXPECT_EQ(Text(page, kMessage), QStringLiteral("CHECKED 2026-12-15 BY R. NG, LOO"));
}

TEST_F(InfoPageTest, AFinalAssemblyNumberThatIsNotHexadecimalIsRefused) {
  ReadAll();
  // Each text has a character outside 0-9, a-f and A-F, or is empty; a prefix, sign, space or dot
  // is refused as well.
  for (const char* text : {"12G4", "xyz", "", " 12", "0x12", "-1", "1.5", "7F 0A"}) {
    SCOPED_TRACE(text);
    Type(page, kFinalAssembly, QString::fromLatin1(text));
    // Cleared on each pass so the size check counts only this attempt's box.
    boxes.shown.clear();
    SentCommands();
    Click(page, kUpdateFinalAssembly);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, LangText("strFinalAsmErr"));
    EXPECT_FALSE(boxes.shown[0].text.isEmpty());
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("HART"));
    // The refusal puts the focus back in the final assembly box.
    EXPECT_EQ(QApplication::focusWidget(), GetDlgItem(page, kFinalAssembly));
    EXPECT_FALSE(Busy());
    // Three seconds pass to show that nothing was queued and sent later.
    loop.AdvanceBy(3000);
    EXPECT_TRUE(SentCommands().empty());
  }
  // After all eight refusals the device still holds what ReadAll read, 01AB0C.
  EXPECT_EQ(AskDevice(16), (std::vector<std::uint8_t>{0x01, 0xAB, 0x0C})) << "unchanged";
  Type(page, kFinalAssembly, QStringLiteral("aBc"));
  boxes.shown.clear();
  Click(page, kUpdateFinalAssembly);
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(boxes.shown.empty());
  // Mixed case is accepted and a short number is padded on the left: 'aBc' becomes 000ABC, so
  // 0x00, 0x0A, 0xBC.
  EXPECT_EQ(AskDevice(16), (std::vector<std::uint8_t>{0x00, 0x0A, 0xBC}));
}

TEST_F(InfoPageTest, ChangingThePollingAddressMovesEveryLaterCommand) {
  struct Case {
    const char* text;
    bool sent;
  };
  // Only a whole number is an address: "abc" or "" is not address 0.
  const Case cases[] = {{"16", false},  {"-1", false}, {"300", false}, {"15", true}, {"", false},
                        {"abc", false}, {"5x", false}, {" 0 ", true},  {"5", true}};
  // The cases run in order on one device, so each accepted address is where the next case starts;
  // the last one, 5, stays for the calibration step below.
  ReadAll();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    boxes.shown.clear();
    Type(page, kNewAddress, QString::fromLatin1(c.text));
    Click(page, kChangeAddress);
    if (!c.sent) {
      ASSERT_EQ(boxes.shown.size(), 1u);
      EXPECT_EQ(boxes.shown[0].text, LangText("strNOErr"));
      EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Warning);
      EXPECT_TRUE(SentCommands().empty());
      continue;
    }
    ASSERT_TRUE(Finish());
    EXPECT_TRUE(boxes.shown.empty());
    // Command 0 at the new address confirms it before the program moves there.
    EXPECT_EQ(SentCommands(), (std::vector<int>{0, 6, 0}));
    // LeadingInteger turns ' 0 ' into 0, the number the device, the address box and the session
    // target must all hold now.
    const int n = LeadingInteger(c.text);
    EXPECT_EQ(line->Device(0).PollingAddress(), n);
    EXPECT_EQ(window->infoPage()->AddressBox()->currentText(), QString::number(n));
    EXPECT_EQ(session.runner().target().pollingAddress, n);
  }
  // The next command of another page goes to address 5.
  SelectTab(kCalibTab);
  // Answers Yes in advance to the question the calibration button asks.
  boxes.answers = {MsgResult::Yes};
  Click(window->calibPage(), calib_page::kCalibrate4mA);
  // The request goes once the other master has had its turn after the last answer.
  ASSERT_TRUE(Finish());
  // Only address 5 was polled for this command, the address the last case moved to.
  EXPECT_EQ(PolledAddresses(), (std::vector<int>{5}));
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 37}));
}

// The new polling address is offered once the page was read, and goes only to the
// device it was read from.
TEST_F(InfoPageTest, ThePollingAddressWriteWaitsForARead) {
  auto* write = Item<QPushButton>(page, kChangeAddress);
  // Disabled from the start because nothing has been read yet.
  EXPECT_FALSE(write->isEnabled()) << "nothing read yet";
  Type(page, kNewAddress, QStringLiteral("5"));
  QTest::mouseClick(write, Qt::LeftButton);  // a click on the disabled button
  EXPECT_TRUE(SentCommands().empty());
  // The device is still at address 0.
  EXPECT_EQ(line->Device(0).PollingAddress(), 0);

  Click(page, kReadFinalAssembly);
  ASSERT_TRUE(Finish());
  // A final assembly read alone does not enable the address write.
  EXPECT_FALSE(write->isEnabled()) << "the final assembly is not the identification";
  Click(page, kReadInfo);
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(write->isEnabled());

  // Another device answers at the address now: nothing is written to it.
  auto other = Steady();
  other.deviceId = 0x5A0002;
  MakeLine({other});
  SentCommands();
  boxes.shown.clear();
  Click(page, kChangeAddress);
  ASSERT_TRUE(Finish());
  // Only command 0 goes out; with the other device answering, the 6 that follows it in a
  // successful change is never sent.
  EXPECT_EQ(SentCommands(), (std::vector<int>{0}));
  EXPECT_EQ(line->Device(0).PollingAddress(), 0);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, LangText("strOtherDevice"));
  // The failed check also withdraws the earlier read, so the button needs a new identification
  // read.
  EXPECT_FALSE(write->isEnabled()) << "read again first";
}

TEST_F(InfoPageTest, TypedAddressIsTakenModulo256) {
  // The typed text is taken as a number, text that does not parse counts as 0, and the result is
  // reduced modulo 256: 300 gives 44 and 256 gives 0.
  const std::pair<const char*, int> cases[] = {
      {"300", 44}, {"7", 7}, {"", 0}, {"x", 0}, {"256", 0}};
  for (const auto& [text, address] : cases) {
    Type(page, kPollingAddress, QString::fromLatin1(text));
    EXPECT_EQ(session.runner().target().pollingAddress, address) << text;
  }
}

}  // namespace

namespace {

class InfoPageFailureTest : public WindowTest {};

TEST_F(InfoPageFailureTest, AFailedCommandChangesNothingOnThePage) {
  quillonsim::LineFaults faults;
  // Every command 6 goes unanswered, so the read before it succeeds and the address change fails.
  faults.silent.kind = quillonsim::FaultWhen::Kind::kAll;
  faults.silent.command = 6;
  MakeWindow({Steady()}, faults);
  SelectTab(kInfoTab);
  QWidget* page = window->infoPage();
  Click(page, kReadInfo);
  ASSERT_TRUE(Finish());
  boxes.shown.clear();
  Type(page, kNewAddress, QStringLiteral("5"));
  Click(page, kChangeAddress);
  ASSERT_TRUE(Finish());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, LangText("strCommFail"));
  EXPECT_EQ(window->statusText(0), LangText("strOpFail"));
  // The address box, the session target and the simulated device all stay at 0.
  EXPECT_EQ(Text(page, kPollingAddress), QStringLiteral("0"));
  EXPECT_EQ(session.runner().target().pollingAddress, 0);
  EXPECT_EQ(line->Device(0).PollingAddress(), 0);
}

TEST_F(InfoPageFailureTest, StopDropsTheAnswersOfARead) {
  MakeWindow();
  SelectTab(kInfoTab);
  QWidget* page = window->infoPage();
  Click(page, kReadInfo);
  // After 150 ms the first command is in flight and the page is busy.
  loop.AdvanceBy(150);  // command 0 is on its way
  ASSERT_TRUE(Busy());
  window->OnCommand(kCmdStop);
  EXPECT_EQ(window->statusText(0), LangText("strBreak"));
  // Five seconds leave room for any late answer to the stopped read.
  loop.AdvanceBy(5000);
  EXPECT_EQ(Text(page, kTag), QString()) << "nothing of the abandoned read is shown";
  EXPECT_TRUE(boxes.shown.empty());
  // The next action starts normally.
  Click(page, kReadInfo);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(Text(page, kTag), QStringLiteral("TT101"));
}

}  // namespace

namespace {

class InfoPageSearchTest : public WindowTest {};

TEST_F(InfoPageSearchTest, ChoosingAFoundAddressTalksToThatDevice) {
  auto second = Steady();
  second.pollingAddress = 3;
  second.deviceId = 0x5A0002;
  second.tag = "TT202";
  // Two devices, at the default address and at 3, so the search finds exactly two.
  MakeWindow({Steady(), second});
  SelectTab(kInfoTab);
  QWidget* page = window->infoPage();
  window->OnCommand(kCmdSearch);
  ASSERT_TRUE(Finish(600000));  // fourteen silent addresses, each with its retries
  auto* box = Item<QComboBox>(page, kPollingAddress);
  // The list holds only the addresses that answered, 0 and then 3.
  ASSERT_EQ(box->count(), 2);
  EXPECT_EQ(box->itemText(1), QStringLiteral("3"));
  boxes.shown.clear();
  Choose(page, kPollingAddress, 1);
  // Choosing an entry changes the session's target at once, before any command is sent.
  EXPECT_EQ(session.runner().target().pollingAddress, 3);
  Click(page, kReadInfo);
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(Text(page, kTag), QStringLiteral("TT202"));
}

}  // namespace
