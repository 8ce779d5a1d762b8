/*
 * Drives the calibration tab of a full window against the simulated device. Each calibrate button
 * asks a Yes/No question: No sends nothing and leaves the status alone, while Yes sends command 0
 * and then 36 or 37 and moves that range point to the steady process value. A click while another
 * batch runs only answers busy.
 */
#include "Encodings.h"
#include "WindowFixture.h"

namespace {

class CalibPageTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    MakeWindow();
    SelectTab(kCalibTab);
    page = window->calibPage();
    // Called to drop the commands sent while the window opened, so that each test sees only its
    // own.
    SentCommands();
  }
  // The device's range as command 15 reports it: lower, upper.
  std::pair<float, float> Range() {
    const auto d = AskDevice(15);
    // The reply holds the upper range value from byte 3 and the lower from byte 7.
    return {FloatFromWire(d.data() + 7), FloatFromWire(d.data() + 3)};
  }
  QWidget* page = nullptr;
};

TEST_F(CalibPageTest, YesSetsTheRangePointNoSendsNothing) {
  const struct {
    int button;
    const char* question;
    int command;
  } cases[] = {{calib_page::kCalibrate20mA, "strSetFull", 36},
               {calib_page::kCalibrate4mA, "strSetZero", 37}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const QString statusBefore = window->statusText(0);
    boxes.shown.clear();
    boxes.answers = {MsgResult::No};
    Click(page, c.button);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, LangText(c.question));
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("HART"));
    EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::YesNo);
    EXPECT_FALSE(Busy());
    EXPECT_TRUE(SentCommands().empty());
    EXPECT_EQ(window->statusText(0), statusBefore);

    const auto before = Range();
    boxes.answers = {MsgResult::Yes};
    Click(page, c.button);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(SentCommands(), (std::vector<int>{0, c.command}));
    const auto after = Range();
    // The steady process sits at 45 degrees.
    if (c.command == 37) {
      EXPECT_NEAR(after.first, 45.0f, 0.01f);
      EXPECT_NEAR(after.second - after.first, before.second - before.first, 0.01f);
    } else {
      EXPECT_NEAR(after.second, 45.0f, 0.01f);
      EXPECT_EQ(after.first, before.first);
    }
    EXPECT_EQ(window->statusText(0), LangText("strOpOK"));
  }
}

TEST_F(CalibPageTest, BusyAnswersWithoutAsking) {
  // Starts a read batch so that the page is busy when the buttons are clicked.
  window->OnCommand(kCmdGet);
  for (int button : {calib_page::kCalibrate4mA, calib_page::kCalibrate20mA}) {
    boxes.shown.clear();
    Click(page, button);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, LangText("strBusy"));
  }
  ASSERT_TRUE(Finish());
  // Only the read batch went out: commands 0, 1 and 2.
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 1, 2}));
}

}  // namespace
