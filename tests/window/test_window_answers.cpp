// The main window when the device refuses, warns, or the modem goes away: what the
// technician is told, after how many transmissions, and that the batch goes on after
// a warning.
#include <gtest/gtest.h>

#include "Language.h"
#include "WindowFixture.h"

namespace {

using quillonsim::CodeFault;
using quillonsim::FaultWhen;
using quillonsim::LineFaults;

class WindowAnswers : public WindowTest {
 protected:
  // Makes the device answer every request carrying `command` with response `code`.
  static LineFaults Code(std::uint8_t code, int command) {
    LineFaults faults;
    faults.responseCodes.push_back({code, FaultWhen{FaultWhen::Kind::kAll, 0, command}});
    return faults;
  }
  // Counts the logged writes that parse as a request frame for `command`; writes that do not parse
  // as a request are skipped.
  int WritesOf(std::uint8_t command) const {
    int n = 0;
    for (const auto& w : log.writes) {
      hartframe::Request request;
      std::size_t consumed = 0;
      if (hartframe::FindRequest(w.bytes.data(), w.bytes.size(), request, consumed) ==
              hartframe::ScanResult::kFound &&
          request.command == command)
        ++n;
    }
    return n;
  }
};

TEST_F(WindowAnswers, RefusalBoxNamesTheCommandAndTheReasonAfterOneTransmission) {
  struct Case {
    QString language;
    QString text;
  };
  const Case cases[] = {
      {QStringLiteral("English"),
       QStringLiteral("The device refused command 1 (Read primary variable): Access restricted "
                      "(response code 16).")},
      {QStringLiteral("Simple Chinese"),
       QStringLiteral("仪表拒绝执行命令 1（读主变量）：访问受限（响应码 16）。")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language.toStdString());
    // The window is rebuilt for each language, and WritesOf counts the whole log, so the log is
    // emptied between cases.
    log.writes.clear();
    MakeWindow({Steady()}, Code(16, 1), c.language);
    window->OnCommand(kCmdGet);
    ASSERT_TRUE(Finish());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, c.text);
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Warning);
    // A refusal is not retried: command 1 goes out once.
    EXPECT_EQ(WritesOf(1), 1);
    EXPECT_EQ(WritesOf(2), 0) << "the rest of the batch is not sent";
    EXPECT_EQ(window->statusText(0), c.text) << "the device answered: not a failed communication";
    EXPECT_EQ(hart.record.responseCode, 16);
    // The window is dropped so the next case's MakeWindow starts with a fresh one.
    window.reset();
  }
}

TEST_F(WindowAnswers, WarningIsShownAndTheBatchGoesOn) {
  // Response code 8 on command 1 is a warning: no box is shown, command 2 is still sent, and the
  // status adds the warning to the success text.
  MakeWindow({Steady()}, Code(8, 1));
  window->OnCommand(kCmdGet);
  ASSERT_TRUE(Finish());
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(WritesOf(1), 1);
  EXPECT_EQ(WritesOf(2), 1);
  EXPECT_EQ(window->statusText(0),
            LangText("strOpOK") +
                QStringLiteral(" Command 1 (Read primary variable) was carried out with a "
                               "warning: Warning (response code 8)."));
  // The value it answered with is shown.
  EXPECT_EQ(Text(kCurrentLabel), FormatFloat(hart.record.loopCurrent, 3));
  EXPECT_TRUE(Text(kPvLabel).startsWith(FormatFloat(hart.record.pv, 3)));
}

TEST_F(WindowAnswers, LostPortIsToldAndClosed) {
  LineFaults faults;
  // Only command 1 is never answered, so at 1200 virtual ms it is still pending when OnLinkLost is
  // raised.
  faults.silent = FaultWhen{FaultWhen::Kind::kAll, 0, 1};
  MakeWindow({Steady()}, faults);
  window->OnCommand(kCmdGet);
  loop.AdvanceBy(1200);  // command 1 under way
  hart.OnLinkLost();
  ASSERT_TRUE(Finish());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, LangText("strPortLost"));
  EXPECT_FALSE(boxes.shown[0].text.isEmpty());
  EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
  // The lost link ends the batch with the Error box, and the port is closed.
  EXPECT_EQ(hart.isOpen, 0);
  // Command 1 went out once and was not sent again after the loss.
  EXPECT_EQ(WritesOf(1), 1);
}

}  // namespace
