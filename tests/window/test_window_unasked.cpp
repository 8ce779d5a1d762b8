// The window never changes the device unless the technician chose to: questions answer
// No to Return and Escape, no button that writes takes Return, a page shows and writes
// only what it read from the device it talks to. Against the simulated transmitter on
// virtual time, with real key and mouse events.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateEdit>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <random>
#include <utility>

#include "ConfigDialogs.h"
#include "Encodings.h"
#include "FileDialog.h"
#include "WindowFixture.h"

namespace {

using Keys = std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>;

class Unasked : public WindowTest {
 protected:
  // Shows a real Yes/No question and types `keys` into it, each to whatever holds the
  // focus in the box. A box the keys left open is closed and counts as "open".
  std::pair<MsgResult, bool> AskWithKeys(const Keys& keys) {
    const MessageHook saved = g_messageHook;
    g_messageHook = nullptr;
    bool leftOpen = false;
    QTimer::singleShot(0, [&] {
      QWidget* box = QApplication::activeModalWidget();
      ASSERT_TRUE(box);
      for (const auto& [key, modifiers] : keys) {
        QWidget* target = QApplication::activeModalWidget() == box && box->focusWidget()
                              ? box->focusWidget()
                              : box;
        QTest::keyClick(target, key, modifiers);
      }
      QTimer::singleShot(50, [box, &leftOpen] {
        if (QApplication::activeModalWidget() != box) return;
        leftOpen = true;
        box->close();
      });
    });
    const MsgResult answer =
        ShowMessage(window.get(), QStringLiteral("HART"), QStringLiteral("Change the device?"),
                    MsgIcon::Question, MsgButtons::YesNo);
    g_messageHook = saved;
    return {answer, leftOpen};
  }
};

// ---- Questions ---------------------------------------------------------------------

TEST_F(Unasked, QuestionsAnswerNoToReturnAndEscapeAndYesOnlyToSpace) {
  MakeWindow();
  const struct {
    const char* what;
    Keys keys;
    MsgResult answer;
  } cases[] = {
      {"Return", {{Qt::Key_Return, {}}}, MsgResult::No},
      {"Enter", {{Qt::Key_Enter, {}}}, MsgResult::No},
      {"Escape", {{Qt::Key_Escape, {}}}, MsgResult::No},
      {"Tab to Yes, Return", {{Qt::Key_Tab, {}}, {Qt::Key_Return, {}}}, MsgResult::No},
      {"Shift+Tab to Yes, Return",
       {{Qt::Key_Tab, Qt::ShiftModifier}, {Qt::Key_Return, {}}},
       MsgResult::No},
      {"Tab to Yes, Space", {{Qt::Key_Tab, {}}, {Qt::Key_Space, {}}}, MsgResult::Yes},
      {"Space on No", {{Qt::Key_Space, {}}}, MsgResult::No},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [answer, leftOpen] = AskWithKeys(c.keys);
    EXPECT_FALSE(leftOpen);
    EXPECT_EQ(answer, c.answer);
  }
}

TEST_F(Unasked, ConfigurationDialogsTakeReturnAsCancel) {
  MakeWindow();
  auto* dialog = new CConfigTableDialog(window.get());
  dialog->accept()->setText(QStringLiteral("Write"));
  dialog->reject()->setText(QStringLiteral("Cancel"));
  bool accepted = false;
  QObject::connect(dialog, &QDialog::accepted, [&] { accepted = true; });
  dialog->open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
  // Even with the focus on Write, as Tab leaves it there.
  dialog->accept()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(dialog->accept(), Qt::Key_Return);
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(dialog->isVisible());
}

// ---- Buttons that change the device ----------------------------------------------------

TEST_F(Unasked, ReturnOnAButtonThatChangesTheDeviceDoesNothingSpaceDoes) {
  MakeWindow();
  // Read first, where a page writes only what it read.
  SelectTab(kSensorTab);
  Click(window->sensorPage(), sensor_page::kRead);
  ASSERT_TRUE(Finish());
  SelectTab(kInfoTab);
  Click(window->infoPage(), info_page::kReadInfo);
  ASSERT_TRUE(Finish());
  Click(window->infoPage(), info_page::kReadFinalAssembly);
  ASSERT_TRUE(Finish());
  Type(window->infoPage(), info_page::kNewAddress, QStringLiteral("0"));

  const struct {
    Tab tab;
    int button;
  } buttons[] = {
      {kSensorTab, sensor_page::kUpdate},       {kInfoTab, info_page::kUpdateInfo},
      {kInfoTab, info_page::kChangeAddress},    {kInfoTab, info_page::kUpdateFinalAssembly},
      {kCurrentTab, current_page::kTest4mA},    {kCurrentTab, current_page::kTest20mA},
      {kCurrentTab, current_page::kUpdateTrim}, {kCurrentTab, current_page::kSendFixed},
      {kCurrentTab, current_page::kExitFixed},  {kCalibTab, calib_page::kCalibrate4mA},
      {kCalibTab, calib_page::kCalibrate20mA},
  };
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.button);
    SelectTab(b.tab);
    QWidget* page = window->tabs()->currentWidget();
    auto* button = Item<QPushButton>(page, b.button);
    ASSERT_TRUE(button && button->isEnabled());
    SentCommands();
    boxes.shown.clear();
    button->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), button);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(button, key);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(Busy());
    loop.AdvanceBy(3000);
    EXPECT_TRUE(SentCommands().empty());

    // Space presses it: a question (answered No) or the batch.
    boxes.answers = {MsgResult::No};
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_TRUE(!boxes.shown.empty() || Busy());
    ASSERT_TRUE(Finish());
    boxes.answers.clear();
  }
  EXPECT_EQ(line->Device(0).Resets(), 0);
}

// ---- Pages that were not read ----------------------------------------------------------

TEST_F(Unasked, APageNotReadShowsNothingAndCannotWriteInEitherLanguage) {
  for (const char* language : {"English", "Simple Chinese"}) {
    SCOPED_TRACE(language);
    MakeWindow({Steady()}, {}, QString::fromLatin1(language));
    QWidget* sensor = window->sensorPage();
    QWidget* info = window->infoPage();
    for (QWidget* page : {sensor, info}) {
      auto* note = Item<QLabel>(page, sensor_page::kUnreadNote);
      EXPECT_TRUE(note->isVisibleTo(page));
      EXPECT_EQ(note->toolTip(), LangText("strNotRead"));
      EXPECT_FALSE(note->toolTip().isEmpty());
    }
    EXPECT_FALSE(Item(sensor, sensor_page::kUpdate)->isEnabled());
    EXPECT_FALSE(Item(info, info_page::kUpdateInfo)->isEnabled());
    EXPECT_FALSE(Item(info, info_page::kUpdateFinalAssembly)->isEnabled());
    for (int id : {sensor_page::kZero, sensor_page::kSpan, sensor_page::kOffset1,
                   sensor_page::kSensor1Type, sensor_page::kAlarm})
      EXPECT_TRUE(Text(sensor, id).isEmpty()) << id;
    for (int id :
         {info_page::kTag, info_page::kDescriptor, info_page::kMessage, info_page::kFinalAssembly})
      EXPECT_TRUE(Text(info, id).isEmpty()) << id;
    EXPECT_TRUE(Item<QDateEdit>(info, info_page::kDate)->text().trimmed().isEmpty());

    Click(sensor, sensor_page::kRead);
    ASSERT_TRUE(Finish());
    EXPECT_TRUE(Item(sensor, sensor_page::kUpdate)->isEnabled());
    EXPECT_FALSE(Item(sensor, sensor_page::kUnreadNote)->isVisibleTo(sensor));
    SelectTab(kInfoTab);
    Click(info, info_page::kReadInfo);
    ASSERT_TRUE(Finish());
    EXPECT_TRUE(Item(info, info_page::kUpdateInfo)->isEnabled());
    EXPECT_FALSE(Item(info, info_page::kUpdateFinalAssembly)->isEnabled());
    EXPECT_TRUE(Item(info, info_page::kUnreadNote)->isVisibleTo(info)) << "number not read";
    Click(info, info_page::kReadFinalAssembly);
    ASSERT_TRUE(Finish());
    EXPECT_TRUE(Item(info, info_page::kUpdateFinalAssembly)->isEnabled());
    EXPECT_FALSE(Item(info, info_page::kUnreadNote)->isVisibleTo(info));
  }
}

// Read on the bench from one transmitter, which is then swapped for another at the same
// polling address: the values read never reach the second.
TEST_F(Unasked, ValuesReadFromOneDeviceAreNotWrittenToAnother) {
  struct Case {
    const char* what;
    Tab tab;
    int read;
    int update;
  };
  const Case cases[] = {
      {"sensor", kSensorTab, sensor_page::kRead, sensor_page::kUpdate},
      {"identification", kInfoTab, info_page::kReadInfo, info_page::kUpdateInfo},
      {"final assembly", kInfoTab, info_page::kReadFinalAssembly, info_page::kUpdateFinalAssembly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeWindow();
    SelectTab(c.tab);
    QWidget* page = window->tabs()->currentWidget();
    Click(page, c.read);
    ASSERT_TRUE(Finish());

    quillonsim::DeviceConfig other = Steady();
    other.deviceId = 0x5A0777;
    other.lowerRange = 10.0f;
    other.upperRange = 60.0f;
    other.tag = "OTHER";
    MakeLine({other});
    const auto range = AskDevice(15), setup = AskDevice(146), texts = AskDevice(13),
               number = AskDevice(16);
    SentCommands();
    boxes.shown.clear();
    Click(page, c.update);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(SentCommands(), (std::vector<int>{0}));
    // (The sensor write asks first; answered Yes.)
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown.back().text, LangText("strOtherDevice"));
    EXPECT_FALSE(boxes.shown.back().text.isEmpty());
    EXPECT_EQ(window->statusText(0), LangText("strOpFail"));
    EXPECT_FALSE(Item(page, c.update)->isEnabled()) << "read it again first";
    EXPECT_EQ(AskDevice(15), range);
    EXPECT_EQ(AskDevice(146), setup);
    EXPECT_EQ(AskDevice(13), texts);
    EXPECT_EQ(AskDevice(16), number);
    EXPECT_EQ(line->Device(0).Resets(), 0);
  }
}

// ---- The sensor write restarts the device ------------------------------------------------

TEST_F(Unasked, SensorWriteAsksBeforeItRestartsTheDevice) {
  MakeWindow();
  QWidget* page = window->sensorPage();
  Click(page, sensor_page::kRead);
  ASSERT_TRUE(Finish());
  Type(page, sensor_page::kSpan, QStringLiteral("150"));
  const auto range = AskDevice(15);
  for (const MsgResult answer : {MsgResult::No, MsgResult::Yes}) {
    SentCommands();
    boxes.shown.clear();
    boxes.answers = {answer};
    Click(page, sensor_page::kUpdate);
    ASSERT_EQ(boxes.shown.size(), 1u);
    const MessageRequest& q = boxes.shown[0];
    EXPECT_EQ(q.text, LangText("strSensorWriteAsk"));
    EXPECT_EQ(q.buttons, MsgButtons::YesNo);
    EXPECT_EQ(q.icon, MsgIcon::Question);
    ASSERT_TRUE(Finish());
    if (answer == MsgResult::No) {
      EXPECT_TRUE(SentCommands().empty());
      EXPECT_EQ(AskDevice(15), range);
      EXPECT_EQ(line->Device(0).Resets(), 0);
    } else {
      EXPECT_EQ(SentCommands(), (std::vector<int>{0, 35, 186, 187, 42}));
      EXPECT_FLOAT_EQ(FloatFromWire(AskDevice(15).data() + 3), 150.0f);
      EXPECT_EQ(line->Device(0).Resets(), 1);
    }
  }
  for (const char* language : {"English", "Simple Chinese"}) {
    MakeWindow({Steady()}, {}, QString::fromLatin1(language));
    EXPECT_FALSE(LangText("strSensorWriteAsk").isEmpty()) << language;
  }
}

// ---- What is typed is what is meant ---------------------------------------------------------

TEST_F(Unasked, SensorNumbersMustBeWholeNumbersAndOffsetsWithinTheSensorsRange) {
  MakeWindow();
  QWidget* page = window->sensorPage();
  Click(page, sensor_page::kRead);
  ASSERT_TRUE(Finish());
  const auto range = AskDevice(15), setup = AskDevice(146);
  const struct {
    int edit;
    const char* text;
    const char* refusal;
    const char* field;  // the field a refused number names
  } cases[] = {
      {sensor_page::kSpan, "10abc", "strNumberErr", "Span (20 mA)"},
      {sensor_page::kZero, "", "strNumberErr", "Zero (4 mA)"},
      {sensor_page::kOffset1, "1,5", "strNumberErr", "Sensor 1 offset"},
      {sensor_page::kZero, "-5 K", "strNumberErr", "Zero (4 mA)"},
      {sensor_page::kOffset1, "1e30", "OffsetRangeErr", nullptr},
      {sensor_page::kOffset1, "-1051", "OffsetRangeErr", nullptr},  // PT100 reads 1050 degrees wide
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Click(page, sensor_page::kRead);
    ASSERT_TRUE(Finish());
    Type(page, c.edit, QString::fromLatin1(c.text));
    SentCommands();
    boxes.shown.clear();
    Click(page, sensor_page::kUpdate);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text,
              c.field ? QString::fromLatin1(c.field) + QStringLiteral(": ") + LangText(c.refusal)
                      : LangText(c.refusal));
    EXPECT_FALSE(LangText(c.refusal).isEmpty());
    if (std::string_view(c.refusal) == "strNumberErr")
      EXPECT_EQ(QApplication::focusWidget(), GetDlgItem(page, c.edit));
    loop.AdvanceBy(3000);
    EXPECT_TRUE(SentCommands().empty());
  }
  EXPECT_EQ(AskDevice(15), range);
  EXPECT_EQ(AskDevice(146), setup);
}

TEST_F(Unasked, IdentificationTextsOutsidePackedAsciiAreRefused) {
  MakeWindow();
  SelectTab(kInfoTab);
  QWidget* page = window->infoPage();
  Click(page, info_page::kReadInfo);
  ASSERT_TRUE(Finish());
  const auto texts = AskDevice(13), message = AskDevice(12);
  const struct {
    int edit;
    const char* text;  // UTF-8
  } cases[] = {
      {info_page::kTag, "TT~1"},
      {info_page::kDescriptor, "FEED {A}"},
      {info_page::kMessage, "CAF\xC3\x89 OK"},
      {info_page::kMessage, "PIPE|2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Click(page, info_page::kReadInfo);
    ASSERT_TRUE(Finish());
    Type(page, c.edit, QString::fromUtf8(c.text));
    SentCommands();
    boxes.shown.clear();
    Click(page, info_page::kUpdateInfo);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(
        boxes.shown[0].text.startsWith(LangText("strPackedErr").section(QLatin1Char('%'), 0, 0)));
    EXPECT_EQ(QApplication::focusWidget(), GetDlgItem(page, c.edit));
    loop.AdvanceBy(3000);
    EXPECT_TRUE(SentCommands().empty());
  }
  EXPECT_EQ(AskDevice(13), texts);
  EXPECT_EQ(AskDevice(12), message);
  // Lower case is no fault: it is stored upper case.
  Click(page, info_page::kReadInfo);
  ASSERT_TRUE(Finish());
  SentCommands();
  Type(page, info_page::kTag, QStringLiteral("tt-7"));
  Click(page, info_page::kUpdateInfo);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 17, 18}));
}

// ---- A write keeps what it did not change -----------------------------------------------

// The page shows three decimals; a Write after a Read sends the device's own values for
// the fields left alone, not their rounded text.
TEST_F(Unasked, AWriteAfterAReadKeepsTheDevicesFullPrecision) {
  quillonsim::DeviceConfig config = Steady();
  config.lowerRange = 44.534409f;
  config.upperRange = 147.53125f;
  MakeWindow({config});
  QWidget* page = window->sensorPage();
  Click(page, sensor_page::kRead);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(Text(page, sensor_page::kZero), QStringLiteral("44.534"));
  Click(page, sensor_page::kUpdate);
  ASSERT_TRUE(Finish());
  auto range = AskDevice(15);
  EXPECT_EQ(FloatFromWire(range.data() + 7), 44.534409f) << "lower, untouched";
  EXPECT_EQ(FloatFromWire(range.data() + 3), 147.53125f) << "upper, untouched";
  // A changed field is taken as typed.
  Click(page, sensor_page::kRead);
  ASSERT_TRUE(Finish());
  Type(page, sensor_page::kSpan, QStringLiteral("150.25"));
  Click(page, sensor_page::kUpdate);
  ASSERT_TRUE(Finish());
  range = AskDevice(15);
  EXPECT_EQ(FloatFromWire(range.data() + 7), 44.534409f);
  EXPECT_EQ(FloatFromWire(range.data() + 3), 150.25f);
}

// ---- Random keys change nothing ---------------------------------------------------------

// What the device holds that a key could change: its stored answers, its address, its
// loop output and trims.
struct DeviceState {
  std::vector<std::vector<std::uint8_t>> answers;
  int address;
  bool fixed;
  float trimZero;
  float trimGain;
  bool operator==(const DeviceState&) const = default;
};

class RandomKeys : public Unasked, public ::testing::WithParamInterface<unsigned> {
 protected:
  DeviceState State() {
    DeviceState s;
    for (std::uint8_t command : {12, 13, 15, 16, 146, 147}) s.answers.push_back(AskDevice(command));
    quillonsim::CSimDevice& d = line->Device(0);
    s.address = d.PollingAddress();
    s.fixed = d.InFixedCurrent();
    s.trimZero = d.TrimZero();
    s.trimGain = d.TrimGain();
    return s;
  }
};

// Keys that choose no value, typed at random into whatever has the focus, real question
// boxes included (no answer is given for the technician): the device ends as it began.
TEST_P(RandomKeys, TabReturnEscapeAndCtrlTabChangeNothingInTheDevice) {
  MakeWindow();
  // Every page read, so that every Update is there to be pressed.
  QWidget* sensor = window->sensorPage();
  Click(sensor, sensor_page::kRead);
  ASSERT_TRUE(Finish());
  SelectTab(kInfoTab);
  for (int read : {info_page::kReadInfo, info_page::kReadFinalAssembly}) {
    Click(window->infoPage(), read);
    ASSERT_TRUE(Finish());
  }
  SelectTab(kSensorTab);
  const DeviceState before = State();
  ASSERT_EQ(line->Device(0).Resets(), 0);

  const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
      {Qt::Key_Tab, {}},
      {Qt::Key_Tab, Qt::ShiftModifier},
      {Qt::Key_Return, {}},
      {Qt::Key_Enter, {}},
      {Qt::Key_Escape, {}},
      {Qt::Key_Tab, Qt::ControlModifier},
      {Qt::Key_Backtab, Qt::ShiftModifier},
  };
  std::mt19937 random(GetParam());
  std::uniform_int_distribution<std::size_t> pick(0, std::size(keys) - 1);
  const MessageHook saved = g_messageHook;
  g_messageHook = nullptr;  // real boxes: only the keys answer them
  g_fileDialogHook = [](const FileDialogRequest&) { return QString(); };
  int left = 300;
  int boxesSeen = 0;
  bool advancing = false;
  QEventLoop typing;
  std::function<void()> typeOne = [&] {
    if (left-- <= 0) {
      // A box still open is closed as by Escape before the typing ends.
      if (QWidget* open = QApplication::activeModalWidget()) {
        QTimer::singleShot(0, typeOne);
        QTest::keyClick(open->focusWidget() ? open->focusWidget() : open, Qt::Key_Escape);
        return;
      }
      return typing.quit();
    }
    // The next key is due before this one is typed: a box it opens gets keys too.
    QTimer::singleShot(0, typeOne);
    QWidget* box = QApplication::activeModalWidget();
    boxesSeen += box ? 1 : 0;
    // A closed box hands the keyboard back to the window, as the desktop does.
    if (!box && QApplication::activeWindow() != window.get())
      QApplication::setActiveWindow(window.get());
    QWidget* target =
        box ? (box->focusWidget() ? box->focusWidget() : box)
            : (QApplication::focusWidget() ? QApplication::focusWidget() : window.get());
    const auto [key, modifiers] = keys[pick(random)];
    QTest::keyClick(target, key, modifiers);
    // Time passes on the line only outside the boxes and not within itself.
    if (!QApplication::activeModalWidget() && !advancing) {
      advancing = true;
      loop.AdvanceBy(150);
      advancing = false;
    }
  };
  QTimer::singleShot(0, typeOne);
  typing.exec();
  g_messageHook = saved;
  g_fileDialogHook = nullptr;
  ASSERT_TRUE(Finish());
  loop.AdvanceBy(5000);

  EXPECT_EQ(line->Device(0).Resets(), 0);
  EXPECT_TRUE(State() == before);
  RecordProperty("boxes_seen", boxesSeen);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomKeys, ::testing::Values(1u, 2u, 3u, 20261215u));

}  // namespace
