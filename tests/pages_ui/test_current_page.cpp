/*
 * Drives the loop-current tab of a full window against the simulated device. Test 4 mA and Test 20
 * mA fix the loop with command 40 after a Yes/No question. The typed reading then trims zero with
 * 45, or gain with 46 followed by 40 to release the loop. Send fixes the current chosen by preset
 * or typed text, and Exit releases it. Readings and typed currents outside their bands are refused
 * with a message, the focus moves to that edit and nothing is sent. A busy window refuses every
 * button without touching the batch, the fixed current or the focus, and one test runs the trim in
 * both languages to check that the texts fit.
 */
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QRadioButton>

#include "Encodings.h"
#include "StatusPane.h"
#include "WindowFixture.h"

namespace {

using namespace current_page;

class CurrentPageTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    MakeWindow();
    SelectTab(kCurrentTab);
    page = window->currentPage();
    // Drains the commands sent at start, so that later expectations see only the test's own.
    SentCommands();
  }

  // The loop current the device drives now, mA.
  float LoopCurrent() {
    const auto data = AskDevice(2);
    // Command 2's reply starts with the loop current as a float. A reply shorter than 4 bytes
    // gives -1, so the test fails visibly instead of reading past the data.
    return data.size() >= 4 ? FloatFromWire(data.data()) : -1.0f;
  }

  // Fixes the loop at 4 mA, then clears the command log and the shown boxes so that the next step
  // starts from a quiet state.
  void FixLoopAt4() {
    Click(page, kTest4mA);
    ASSERT_TRUE(Finish());
    ASSERT_TRUE(line->Device(0).InFixedCurrent());
    SentCommands();
    boxes.shown.clear();
  }

  // The question before the loop current is fixed at `mA` (as the box shows it).
  static QString FixQuestion(const char* mA) {
    // Puts the mA text in place of %1 in the language's question, the same text the page must
    // build.
    return LangText("strFixAsk").replace(QStringLiteral("%1"), QString::fromLatin1(mA));
  }

  QWidget* page = nullptr;
};

TEST_F(CurrentPageTest, TestTrimSendAndExitDriveTheLoop) {
  Click(page, kTest4mA);
  // The reading edit gets the focus at once, before the batch finishes.
  EXPECT_EQ(QApplication::focusWidget(), GetDlgItem(page, kZeroReading))
      << "the reading is typed while the device answers";
  ASSERT_TRUE(Finish());
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 40}));
  EXPECT_TRUE(line->Device(0).InFixedCurrent());
  EXPECT_NEAR(LoopCurrent(), 4.0f, 1e-4);

  ASSERT_EQ(boxes.shown.size(), 1u) << "asked before the loop moved";
  EXPECT_EQ(boxes.shown[0].text, FixQuestion("4.000"));
  boxes.shown.clear();

  // The trim is two steps, each on its own reading: 4 mA first.
  Type(page, kZeroReading, QStringLiteral("4.02"));
  Click(page, kUpdateTrim);
  ASSERT_EQ(boxes.shown.size(), 1u);
  // The confirmation names the point and the reading with three decimals, so 4.02 shows as 4.020
  // mA.
  EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("4 mA point")) &&
              boxes.shown[0].text.contains(QStringLiteral("4.020 mA")))
      << boxes.shown[0].text.toStdString();
  EXPECT_EQ(boxes.shown[0].title, QStringLiteral("HART"));
  ASSERT_TRUE(Finish());
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 45}));
  EXPECT_FLOAT_EQ(line->Device(0).TrimZero(), 4.02f);
  // The gain is still 20 because only the zero step has run.
  EXPECT_FLOAT_EQ(line->Device(0).TrimGain(), 20.0f) << "not yet";
  EXPECT_TRUE(line->Device(0).InFixedCurrent());
  EXPECT_EQ(window->statusText(0), LangText("strTrimZeroShort"));

  // Then 20 mA, read at 20 mA; the loop is released after it.
  boxes.shown.clear();
  Click(page, kTest20mA);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 40}));
  EXPECT_NEAR(LoopCurrent(), 20.0f, 1e-3);
  Type(page, kGainReading, QStringLiteral("19.97"));
  Click(page, kUpdateTrim);
  ASSERT_TRUE(Finish());
  // The gain step sends 46 and then 40 in the same batch to release the loop.
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 46, 40}));
  EXPECT_FLOAT_EQ(line->Device(0).TrimZero(), 4.02f);
  EXPECT_FLOAT_EQ(line->Device(0).TrimGain(), 19.97f);
  EXPECT_FALSE(line->Device(0).InFixedCurrent()) << "the trim ends the loop test";
  EXPECT_EQ(window->statusText(0), LangText("strOpOK"));

  // No point fixed: nothing to trim.
  boxes.shown.clear();
  Click(page, kUpdateTrim);
  ASSERT_EQ(boxes.shown.size(), 1u);
  // With neither point fixed, the page names both Test buttons by their text and sends nothing.
  EXPECT_EQ(boxes.shown[0].text,
            LangTextOr("strTrimFixFirst", "", QStringLiteral("Output 4 mA"),
                       QStringLiteral("Output 20 mA")));
  EXPECT_TRUE(SentCommands().empty());

  Click(page, kPreset12mA);  // 12.0 mA
  Click(page, kSendFixed);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 40}));
  EXPECT_NEAR(LoopCurrent(), 12.0f, 1e-4);
  Click(page, kExitFixed);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 40}));
  EXPECT_FALSE(line->Device(0).InFixedCurrent());
  // Exit leaves a fixed current of 0 in the device record.
  EXPECT_EQ(hart.record.fixedCurrent, 0.0f);
}

// The trim's steps in both languages: the guidance on the page names the buttons as they
// read, fits its place, and the status pane's short line is never cut; the preset shown
// is the current the loop is fixed at; the question names the point and the reading.
// QUILLON_SHOTS_DIR keeps a picture of each step.
TEST_F(CurrentPageTest, TrimStepsNameTheRealButtonsInBothLanguages) {
  for (const QString language : {QStringLiteral("English"), QStringLiteral("Simple Chinese")}) {
    SCOPED_TRACE(language.toStdString());
    // The window is rebuilt for each language so that every text, layout and size is fresh.
    window.reset();
    MakeWindow({Steady()}, {}, language);
    SelectTab(kCurrentTab);
    page = window->currentPage();
    const QString suffix = language == QStringLiteral("English") ? QStringLiteral("en")
                                                                 : QStringLiteral("zh");
    auto guide = [this] { return Item<QLabel>(page, kTrimGuide); };
    // A label fits when it is visible and its text, wrapped to the label's width in a probe 1000
    // pixels high, needs no more height than the label has.
    auto fits = [](QLabel* label) {
      const QRect needed = label->fontMetrics().boundingRect(
          QRect(0, 0, label->width(), 1000), Qt::TextWordWrap, label->text());
      return label->isVisible() && needed.height() <= label->height();
    };
    auto paneWhole = [this] {
      // The status bar laid out as shown, the device status pane beside it filled.
      for (int i = 0; i < 3; ++i) QApplication::processEvents();
      for (auto* pane : window->findChildren<CElidedLabel*>())
        if (pane->text() == window->statusText(0)) return !pane->elided();
      return false;
    };
    auto shot = [this, &suffix](const char* step) {
      // Pictures are saved only when the variable names a folder, under names built from the step
      // and language, such as trim-0-start-en.png.
      const QString dir = qEnvironmentVariable("QUILLON_SHOTS_DIR");
      if (dir.isEmpty()) return;
      QDir().mkpath(dir);
      QApplication::processEvents();
      window->grab().save(dir + QStringLiteral("/trim-") + QLatin1String(step) +
                          QLatin1Char('-') + suffix + QStringLiteral(".png"));
    };
    const QString test4 = Text(page, kTest4mA), test20 = Text(page, kTest20mA),
                  write = Text(page, kUpdateTrim);
    EXPECT_TRUE(guide()->text().contains(test4) && guide()->text().contains(write))
        << guide()->text().toStdString();
    EXPECT_TRUE(fits(guide()));
    shot("0-start");

    Click(page, kPreset12mA);
    Click(page, kTest4mA);
    ASSERT_TRUE(Finish());
    // After Test 4 mA, the shown preset follows the fixed current: 4.0, at offset 1 among the
    // seven presets, even though 12 mA was chosen first.
    EXPECT_TRUE(Item<QRadioButton>(page, kFirstPreset + 1)->isChecked()) << "4.0 mA shown";
    EXPECT_FALSE(Item<QRadioButton>(page, kPreset12mA)->isChecked());
    EXPECT_TRUE(guide()->text().contains(write) && fits(guide())) << guide()->text().toStdString();
    Type(page, kZeroReading, QStringLiteral("4.012"));
    shot("1-at-4mA");
    boxes.shown.clear();
    Click(page, kUpdateTrim);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("4 mA")) &&
                boxes.shown[0].text.contains(QStringLiteral("4.012 mA")))
        << boxes.shown[0].text.toStdString();
    ASSERT_TRUE(Finish());
    EXPECT_TRUE(guide()->text().contains(test20) && guide()->text().contains(write))
        << guide()->text().toStdString();
    EXPECT_TRUE(fits(guide()));
    EXPECT_TRUE(paneWhole()) << window->statusText(0).toStdString();
    shot("2-4mA-trimmed");

    Click(page, kTest20mA);
    ASSERT_TRUE(Finish());
    // Offset 5 among the presets holds 20.0 mA.
    EXPECT_TRUE(Item<QRadioButton>(page, kFirstPreset + 5)->isChecked()) << "20.0 mA shown";
    Type(page, kGainReading, QStringLiteral("19.987"));
    shot("3-at-20mA");
    boxes.shown.clear();
    Click(page, kUpdateTrim);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("20 mA")) &&
                boxes.shown[0].text.contains(QStringLiteral("19.987 mA")))
        << boxes.shown[0].text.toStdString();
    ASSERT_TRUE(Finish());
    // After both steps, the guidance names Test 4 mA again.
    EXPECT_TRUE(guide()->text().contains(test4)) << "back to the start";
    EXPECT_TRUE(paneWhole()) << window->statusText(0).toStdString();
    shot("4-done");
  }
}

TEST_F(CurrentPageTest, TrimReadingsOutsideTheirBandsAreRefusedBeforeSending) {
  struct Case {
    int test;  // the Test button the loop was fixed with
    const char* reading;
    bool refused;
  };
  // Zero readings must lie from 3 to 6 mA and gain readings from 18 to 22, edges included. An
  // empty text, nan or a reading with a unit is refused just like an out-of-band number.
  const Case cases[] = {
      {kTest4mA, "3.0", false},    {kTest4mA, "6.0", false},    {kTest4mA, "2.999", true},
      {kTest4mA, "6.001", true},   {kTest4mA, "", true},        {kTest4mA, "nan", true},
      {kTest4mA, "4.0 mA", true},  {kTest20mA, "22.0", false},  {kTest20mA, "18.0", false},
      {kTest20mA, "22.001", true}, {kTest20mA, "17.999", true}, {kTest20mA, "abc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reading);
    // Each case fixes the loop again, and the question shown for that is cleared before the trim
    // is judged.
    Click(page, c.test);
    ASSERT_TRUE(Finish());
    SentCommands();
    boxes.shown.clear();
    const int edit = c.test == kTest4mA ? kZeroReading : kGainReading;
    Type(page, edit, QString::fromLatin1(c.reading));
    Click(page, kUpdateTrim);
    if (c.refused) {
      ASSERT_EQ(boxes.shown.size(), 1u);
      EXPECT_EQ(boxes.shown[0].text, LangText("strCurrentErr"));
      EXPECT_EQ(boxes.shown[0].title, QStringLiteral("HART"));
      EXPECT_EQ(QApplication::focusWidget(), GetDlgItem(page, edit));
      EXPECT_FALSE(Busy());
      EXPECT_TRUE(SentCommands().empty());
    } else {
      ASSERT_TRUE(Finish());
      // An accepted reading shows one box, the trim confirmation, before anything is sent.
      EXPECT_EQ(boxes.shown.size(), 1u);
      EXPECT_EQ(SentCommands(),
                c.test == kTest4mA ? (std::vector<int>{0, 45}) : (std::vector<int>{0, 46, 40}));
    }
  }
  // Answering No to the question sends nothing.
  FixLoopAt4();
  boxes.answers = {MsgResult::No};
  Type(page, kZeroReading, QStringLiteral("4"));
  Click(page, kUpdateTrim);
  EXPECT_FALSE(Busy());
  EXPECT_TRUE(SentCommands().empty());
}

TEST_F(CurrentPageTest, FixedCurrentPresetsAndOtherCurrent) {
  // The seven presets follow radio order from kFirstPreset. Each is sent as that exact float, and
  // the loop follows it.
  const float presets[] = {3.8f, 4.0f, 8.0f, 12.0f, 16.0f, 20.0f, 20.5f};
  for (int i = 0; i < 7; ++i) {
    Click(page, kFirstPreset + i);
    // Choosing a preset disables the typed-current edit.
    EXPECT_FALSE(GetDlgItem(page, kOtherEdit)->isEnabled());
    Click(page, kSendFixed);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(SentCommands(), (std::vector<int>{0, 40})) << presets[i];
    EXPECT_EQ(hart.record.fixedCurrent, presets[i]);
    EXPECT_NEAR(LoopCurrent(), presets[i], 1e-4);
  }
  struct Case {
    const char* text;
    bool sent;
  };
  // Typed currents get the same slack at 3.8 and 20.5 as FixedCurrentAllowed and must be a whole
  // number. Blanks around the number are allowed, but units, trailing letters or nan are not, and
  // -4 lies outside the band.
  const Case cases[] = {{"", false},       {"abc", false},     {"3.7999", true}, {"3.7998", false},
                        {"20.5001", true}, {"20.5002", false}, {"nan", false},   {"12.5 mA", false},
                        {"10abc", false},  {" 12.5 ", true},   {"-4", false}};
  Click(page, kOther);
  EXPECT_TRUE(GetDlgItem(page, kOtherEdit)->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), GetDlgItem(page, kOtherEdit));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    boxes.shown.clear();
    Type(page, kOtherEdit, QString::fromLatin1(c.text));
    Click(page, kSendFixed);
    if (c.sent) {
      ASSERT_TRUE(Finish());
      ASSERT_EQ(boxes.shown.size(), 1u);
      // A value that will be sent is still asked about first.
      EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::YesNo);
      EXPECT_EQ(SentCommands(), (std::vector<int>{0, 40}));
    } else {
      ASSERT_EQ(boxes.shown.size(), 1u);
      EXPECT_EQ(boxes.shown[0].text, LangText("strCurrentErr"));
      EXPECT_EQ(QApplication::focusWidget(), GetDlgItem(page, kOtherEdit));
      EXPECT_TRUE(SentCommands().empty());
    }
  }
  // A preset afterwards keeps the typed text but is what is sent.
  Type(page, kOtherEdit, QStringLiteral("5"));
  Click(page, kFirstPreset + 2);  // 8.0 mA
  EXPECT_EQ(Text(page, kOtherEdit), QStringLiteral("5"));
  Click(page, kSendFixed);
  ASSERT_TRUE(Finish());
  // The checked preset, 8 mA, is sent although the edit still reads 5.
  EXPECT_EQ(hart.record.fixedCurrent, 8.0f);
}

// Fixing the loop current takes the loop out of the process's hands: asked first, and
// No moves nothing.
TEST_F(CurrentPageTest, FixingTheLoopAsksFirstAndNoSendsNothing) {
  struct Case {
    int preset;  // radio to choose first, 0 none
    int button;
    const char* mA;
    int focus;  // where Test puts the focus once it runs; 0 none
  };
  // The Test buttons use the texts 4.000 and 20.000. Send uses the chosen preset, 16.000 or 3.800,
  // written with three decimals.
  const Case cases[] = {{0, kTest4mA, "4.000", kZeroReading},
                        {0, kTest20mA, "20.000", kGainReading},
                        {kFirstPreset + 4, kSendFixed, "16.000", 0},
                        {kFirstPreset, kSendFixed, "3.800", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    if (c.preset) Click(page, c.preset);
    // The focus is parked on Exit, so a Test that ran despite No would show itself by moving the
    // focus.
    GetDlgItem(page, kExitFixed)->setFocus();
    boxes.shown.clear();
    boxes.answers = {MsgResult::No};
    Click(page, c.button);
    ASSERT_EQ(boxes.shown.size(), 1u);
    const MessageRequest& q = boxes.shown[0];
    EXPECT_EQ(q.text, FixQuestion(c.mA));
    EXPECT_FALSE(q.text.isEmpty());
    EXPECT_EQ(q.title, QStringLiteral("HART"));
    EXPECT_EQ(q.icon, MsgIcon::Question);
    EXPECT_EQ(q.buttons, MsgButtons::YesNo);
    EXPECT_FALSE(Busy());
    // Three seconds pass on the loop so that a delayed send would also show up.
    loop.AdvanceBy(3000);
    EXPECT_TRUE(SentCommands().empty());
    EXPECT_FALSE(line->Device(0).InFixedCurrent());
    if (c.focus) {
      EXPECT_NE(QApplication::focusWidget(), GetDlgItem(page, c.focus));
    }

    boxes.answers = {MsgResult::Yes};
    Click(page, c.button);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(SentCommands(), (std::vector<int>{0, 40}));
    EXPECT_TRUE(line->Device(0).InFixedCurrent());
    // Leaving the loop test asks nothing.
    boxes.shown.clear();
    Click(page, kExitFixed);
    ASSERT_TRUE(Finish());
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(line->Device(0).InFixedCurrent());
    SentCommands();
  }
}

TEST_F(CurrentPageTest, BusyRefusalsChangeNothing) {
  Click(page, kOther);
  Type(page, kOtherEdit, QStringLiteral("99"));   // out of range: would move the focus
  Type(page, kZeroReading, QStringLiteral("2"));  // out of band: would move the focus
  // A read batch starts, so every button below meets a busy window.
  window->OnCommand(kCmdGet);
  ASSERT_TRUE(Busy());
  // The pending batch and the fixed current are recorded, so that each refusal can be shown to
  // change neither.
  const CommandBatch before = Batch();
  const float fixedBefore = hart.record.fixedCurrent;
  const struct {
    int button;
    int wouldFocus;
  } buttons[] = {{kTest4mA, kZeroReading},
                 {kTest20mA, kGainReading},
                 {kUpdateTrim, kZeroReading},
                 {kSendFixed, kOtherEdit},
                 {kExitFixed, 0}};
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.button);
    boxes.shown.clear();
    Click(page, b.button);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, LangText("strBusy"));
    if (b.wouldFocus) {
      EXPECT_NE(QApplication::focusWidget(), GetDlgItem(page, b.wouldFocus));
    }
    EXPECT_EQ(Batch().count, before.count);
    EXPECT_EQ(Batch().index, before.index);
    EXPECT_EQ(hart.record.fixedCurrent, fixedBefore);
  }
  ASSERT_TRUE(Finish());
  // Once the batch finished, only the read batch had been sent.
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 1, 2}));
}

}  // namespace
