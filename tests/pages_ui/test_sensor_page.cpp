/*
 * Exercises the sensor page against a simulated device: reading its sensor setup, the checks an
 * Update makes before anything goes out, and the bytes the device holds after a write. Open()
 * builds the window and drops its start-up commands. Read() asserts the read sequence 0, 15, 147,
 * 146, and an Update that passes its checks shows the write question and then sends 0, 35, 186,
 * 187, 42. Results are checked through widget state, the command log, and the device's answers to
 * AskDevice for commands 15, 146 and 147. Further tests cover relabelling on a language change and
 * the layout of the offset radios.
 */
#include <QAbstractButton>
#include <QComboBox>
#include <functional>

#include "Encodings.h"
#include "LanguageUnits.h"
#include "WindowFixture.h"

namespace {

using namespace sensor_page;

class SensorPageTest : public WindowTest {
 protected:
  // Takes the devices by value so a test can pass a changed Steady() config.
  void Open(std::vector<quillonsim::DeviceConfig> devices = {Steady()}) {
    MakeWindow(std::move(devices));
    page = window->sensorPage();
    SentCommands();
  }
  bool Checked(int id) { return Item<QAbstractButton>(page, id)->isChecked(); }
  bool Enabled(int id) { return Item(page, id)->isEnabled(); }
  int Selected(int id) { return Item<QComboBox>(page, id)->currentIndex(); }
  // Asserts the read's exact command order, so each test that calls it checks that order too.
  void Read() {
    Click(page, kRead);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(SentCommands(), (std::vector<int>{0, 15, 147, 146}));
  }
  // The expected degree text comes from DegreeCelsiusText rather than a literal.
  QString Celsius() { return QString::fromStdString(DegreeCelsiusText()); }
  // An Update that passed its checks asks before it writes and restarts the device.
  void ExpectOnlyTheWriteQuestion() {
    // Exactly one box, so any refusal shown before the question fails this check.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, LangText("strSensorWriteAsk"));
    EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::YesNo);
  }

  CSensorPage* page = nullptr;
};

TEST_F(SensorPageTest, ReadShowsASingleSensorDevice) {
  Open();
  // Sets dual mode with a non-default second type, to see what a single-sensor read leaves alone.
  Click(page, kDoubleSensor);
  Choose(page, kSensor2Type, QStringLiteral("Cu50"));
  Read();
  EXPECT_EQ(Text(page, kSensor2Type), QStringLiteral("Cu50")) << "no second sensor: its list stays";
  EXPECT_TRUE(Checked(kSingleSensor));
  EXPECT_FALSE(Checked(kDoubleSensor));
  EXPECT_FALSE(Enabled(kSensor2Type));
  EXPECT_FALSE(Enabled(kModeBackup));
  EXPECT_EQ(Text(page, kSensor1Type), QStringLiteral("PT100"));
  EXPECT_EQ(Selected(kSensor1Wires), 1);
  EXPECT_EQ(Text(page, kZero), QStringLiteral("0.000"));
  EXPECT_EQ(Text(page, kSpan), QStringLiteral("100.000"));
  EXPECT_EQ(Text(page, kUnit), Celsius());
  EXPECT_EQ(Text(page, kDamping), QStringLiteral("1.0"));
  // After the read both offset units are PV, so typed offsets are taken in output units.
  EXPECT_TRUE(Checked(kOffset1InPv) && Checked(kOffset2InPv));
  EXPECT_EQ(Text(page, kOffset1Unit), Celsius()) << "offsets read are in output units";
  EXPECT_EQ(Selected(kDisplayMode), 0);
  EXPECT_EQ(Selected(kDecimals), 1);
  EXPECT_EQ(Selected(kAlarm), 0);
}

TEST_F(SensorPageTest, UpdateWritesDualIndependentSetupAndReadShowsIt) {
  auto config = Steady();
  // With a second sensor type the device reads back as dual, in backup mode as the checks below
  // show.
  config.sensor2Type = 10;
  Open({config});
  Read();
  EXPECT_TRUE(Checked(kDoubleSensor));
  EXPECT_TRUE(Checked(kModeBackup));
  EXPECT_FALSE(Enabled(kOutputSensor)) << "output sensor only in independent mode";

  Click(page, kModeIndependent);
  EXPECT_TRUE(Enabled(kOutputSensor));
  EXPECT_EQ(Selected(kOutputSensor), 0);
  Choose(page, kSensor2Type, QStringLiteral("Type K"));
  // A thermocouple type leaves the second wiring list disabled and with nothing selected.
  EXPECT_FALSE(Enabled(kSensor2Wires));
  EXPECT_EQ(Selected(kSensor2Wires), -1);
  Choose(page, kOutputSensor, 1);
  // Choosing output sensor 2 proposes the Type K range, -270 to 1372.
  EXPECT_EQ(Text(page, kZero), QStringLiteral("-270"));
  EXPECT_EQ(Text(page, kSpan), QStringLiteral("1372"));
  Type(page, kZero, QStringLiteral("0"));
  Type(page, kSpan, QStringLiteral("500"));
  Type(page, kOffset2, QStringLiteral("1.5"));  // output units: PV is checked after the read
  Choose(page, kDisplayMode, 2);
  Choose(page, kDecimals, 3);
  Choose(page, kAlarm, 1);
  Click(page, kUpdate);
  ASSERT_TRUE(Finish());
  ExpectOnlyTheWriteQuestion();
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 35, 186, 187, 42}));

  // Command 146 answers 12 bytes; the second offset is a float at byte 8, written as typed because
  // the read set PV units.
  const auto setup = AskDevice(146);
  ASSERT_EQ(setup.size(), 12u);
  EXPECT_EQ(setup[0], 10);
  EXPECT_EQ(setup[1], 3);
  EXPECT_EQ(setup[2], 0xF1);
  EXPECT_EQ(setup[3], 0x13);
  EXPECT_FLOAT_EQ(FloatFromWire(setup.data() + 8), 1.5f);
  // The display bytes follow the list indices chosen above: mode 2, decimals 3, alarm 1.
  EXPECT_EQ(AskDevice(147), (std::vector<std::uint8_t>{2, 3, 1}));
  const auto range = AskDevice(15);
  // The range answer holds the upper value at byte 3 and the lower value at byte 7.
  EXPECT_FLOAT_EQ(FloatFromWire(range.data() + 3), 500.0f);
  EXPECT_FLOAT_EQ(FloatFromWire(range.data() + 7), 0.0f);

  // Forget what the page shows, then read it back.
  Click(page, kSingleSensor);
  Choose(page, kSensor1Type, QStringLiteral("Cu50"));
  Read();
  EXPECT_TRUE(Checked(kDoubleSensor));
  EXPECT_TRUE(Checked(kModeIndependent));
  EXPECT_FALSE(Checked(kModeBackup));
  EXPECT_TRUE(Enabled(kOutputSensor));
  EXPECT_EQ(Selected(kOutputSensor), 1);
  EXPECT_EQ(Text(page, kSensor1Type), QStringLiteral("PT100"));
  EXPECT_EQ(Text(page, kSensor2Type), QStringLiteral("Type K"));
  EXPECT_FALSE(Enabled(kSensor2Wires));
  EXPECT_TRUE(Enabled(kSensor1Wires));
  // Values come back with three decimals, so 500 shows as '500.000'.
  EXPECT_EQ(Text(page, kZero), QStringLiteral("0.000"));
  EXPECT_EQ(Text(page, kSpan), QStringLiteral("500.000"));
  EXPECT_EQ(Text(page, kOffset2), QStringLiteral("1.500"));
  EXPECT_EQ(Selected(kDisplayMode), 2);
  EXPECT_EQ(Selected(kDecimals), 3);
  EXPECT_EQ(Selected(kAlarm), 1);
}

TEST_F(SensorPageTest, ValidationRefusesBeforeSending) {
  Open();
  Read();
  struct Case {
    const char* what;
    std::function<void()> fill;
    const char* refusal;  // "" sends
  };
  // Helpers that set what each case needs through the widgets, as a user would.
  auto range = [this](const char* zero, const char* span) {
    Type(page, kZero, QString::fromLatin1(zero));
    Type(page, kSpan, QString::fromLatin1(span));
  };
  auto dual = [this](int modeRadio, const char* s1, const char* s2) {
    Click(page, kDoubleSensor);
    Click(page, modeRadio);
    Choose(page, kSensor1Type, QString::fromLatin1(s1));
    Choose(page, kSensor2Type, QString::fromLatin1(s2));
  };
  // Span 9.99 is refused while 10 passes, and 100 to 0 passes too, so the order of the two values
  // is not checked; four wires are refused only in dual mode, and a backup pair must match in kind
  // while independent mode takes the same pair.
  const Case cases[] = {
      {"span 9.99", [&] { range("0", "9.99"); }, "SpanErr"},
      {"span 10", [&] { range("0", "10"); }, ""},
      {"reversed range", [&] { range("100", "0"); }, ""},
      {"single with 4 wires", [&] { Choose(page, kSensor1Wires, 2); }, ""},
      {"dual, sensor 1 with 4 wires",
       [&] {
         dual(kModeBackup, "PT100", "PT100");
         Choose(page, kSensor1Wires, 2);
       },
       "Sen1WireErr"},
      {"dual, sensor 2 with 4 wires",
       [&] {
         dual(kModeBackup, "PT100", "PT100");
         Choose(page, kSensor2Wires, 2);
       },
       "Sen2WireErr"},
      {"backup PT100 and Type K", [&] { dual(kModeBackup, "PT100", "Type K"); }, ""},
      {"backup PT100 and mV", [&] { dual(kModeBackup, "PT100", "-10...75mV"); }, "SenMatchErr"},
      {"independent PT100 and mV", [&] { dual(kModeIndependent, "PT100", "-10...75mV"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Double, backup, then single resets the mode radios to backup before every case, whatever the
    // previous case left.
    Click(page, kDoubleSensor);
    Click(page, kModeBackup);
    Click(page, kSingleSensor);
    Choose(page, kSensor1Type, QStringLiteral("PT100"));
    c.fill();
    boxes.shown.clear();
    SentCommands();
    Click(page, kUpdate);
    // A non-empty refusal key means the Update must stop at an error box without turning busy or
    // sending anything.
    if (*c.refusal) {
      ASSERT_EQ(boxes.shown.size(), 1u);
      EXPECT_EQ(boxes.shown[0].text, LangText(c.refusal));
      EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
      EXPECT_FALSE(Busy());
      EXPECT_TRUE(SentCommands().empty());
    } else {
      // Accepted cases reach the write question; after it the page is busy, and the write opens
      // with 35 after command 0.
      ExpectOnlyTheWriteQuestion();
      ASSERT_TRUE(Busy());
      ASSERT_TRUE(Finish());
      const auto sent = SentCommands();
      ASSERT_GE(sent.size(), 2u);
      EXPECT_EQ(sent[1], 35);
    }
  }
}

TEST_F(SensorPageTest, TypeChoicesProposeTheRangeAndTheWiring) {
  Open();
  // A type choice fills in its own default range and unit.
  Choose(page, kSensor1Type, QStringLiteral("Type K"));
  EXPECT_EQ(Text(page, kZero), QStringLiteral("-270"));
  EXPECT_EQ(Text(page, kSpan), QStringLiteral("1372"));
  EXPECT_EQ(Text(page, kUnit), Celsius());
  EXPECT_FALSE(Enabled(kSensor1Wires));
  EXPECT_EQ(Selected(kSensor1Wires), -1);
  // A resistance type switches the unit to Ohm and enables the wiring list.
  Choose(page, kSensor1Type, QStringLiteral("0...400R"));
  EXPECT_EQ(Text(page, kUnit), QStringLiteral("Ohm"));
  EXPECT_TRUE(Enabled(kSensor1Wires));
  Choose(page, kSensor1Type, QStringLiteral("PT100"));
  EXPECT_TRUE(Enabled(kSensor1Wires));
  EXPECT_EQ(Text(page, kSensor1Wires), QStringLiteral("3 Wire"));
  EXPECT_EQ(Text(page, kSpan), QStringLiteral("850"));

  // "0...10KOhm" falls back to "PT100", on either sensor.
  Click(page, kDoubleSensor);
  for (int list : {kSensor1Type, kSensor2Type}) {
    boxes.shown.clear();
    // Index 23 is '0...10KOhm'; choosing it shows R10KErr and sets the list back to PT100.
    Choose(page, list, 23);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, LangText("R10KErr"));
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
    EXPECT_EQ(Text(page, list), QStringLiteral("PT100"));
  }
}

TEST_F(SensorPageTest, OffsetInMicroampsBecomesOutputUnits) {
  Open();
  Read();
  // Offset 1 switched to microamps, so the 8 typed below is in uA.
  Click(page, kOffset1InMicroamps);
  Type(page, kZero, QStringLiteral("-50"));
  Type(page, kSpan, QStringLiteral("150"));
  Type(page, kOffset1, QStringLiteral("8"));
  EXPECT_TRUE(Checked(kOffset1InMicroamps));
  Click(page, kUpdate);
  ASSERT_TRUE(Finish());
  // The expected 0.1 at byte 4 equals 8/16000 of the 200-unit range from -50 to 150.
  EXPECT_NEAR(FloatFromWire(AskDevice(146).data() + 4), 0.1f, 1e-6);
  // PV shows the unit beside the offset; I shows uA again.
  Click(page, kOffset1InPv);
  EXPECT_EQ(Text(page, kOffset1Unit), Celsius());
  Click(page, kOffset1InMicroamps);
  EXPECT_EQ(Text(page, kOffset1Unit), QStringLiteral("uA"));
}

// A Write after a change of language sends what the technician saw: every choice read
// from the device survives the relabelling, the lists filled from the language file too.
TEST_F(SensorPageTest, LanguageSwitchBetweenReadAndWriteChangesNothingInTheDevice) {
  auto config = Steady();
  config.sensor2Type = 10;
  Open({config});
  // A setup far from the page's defaults: independent, output from sensor 2, display
  // of the percent with three decimals, alarm low.
  Read();
  Click(page, kModeIndependent);
  Choose(page, kOutputSensor, 1);
  Choose(page, kDisplayMode, 2);
  Choose(page, kDecimals, 3);
  Choose(page, kAlarm, 1);
  Click(page, kUpdate);
  ASSERT_TRUE(Finish());
  SentCommands();
  // What the first write left, which each later write must reproduce byte for byte.
  const auto range = AskDevice(15), setup = AskDevice(146), display = AskDevice(147);
  ASSERT_EQ(display, (std::vector<std::uint8_t>{2, 3, 1}));

  const int chinese =
      static_cast<int>(window->languages().names.indexOf(QStringLiteral("Simple Chinese")));
  const int english =
      static_cast<int>(window->languages().names.indexOf(QStringLiteral("English")));
  // Chinese first, so the relabelling is visible, then back to English.
  for (const int language : {chinese, english}) {
    SCOPED_TRACE(language);
    Read();
    // Text before the switch, compared after it to show that the list was relabelled.
    const QString shownBefore = Text(page, kDisplayMode);
    // Language commands are numbered from kCmdFirstLanguage by their index in the language list.
    window->OnCommand(kCmdFirstLanguage + language);
    EXPECT_EQ(Selected(kDisplayMode), 2);
    EXPECT_EQ(Selected(kDecimals), 3);
    EXPECT_EQ(Selected(kAlarm), 1);
    EXPECT_EQ(Selected(kOutputSensor), 1);
    // The selected items now show the language file's labels for the same indices.
    EXPECT_EQ(Text(page, 1223), LangText("KxView2", "IDC_cboDisMode3"));
    EXPECT_EQ(Text(page, 1032), LangText("KxView2", "IDC_cboOutSense2"));
    if (language == chinese) {
      EXPECT_NE(Text(page, kDisplayMode), shownBefore) << "relabelled";
    }
    boxes.shown.clear();
    Click(page, kUpdate);
    ASSERT_TRUE(Finish());
    ExpectOnlyTheWriteQuestion();
    // Same command order as the first write, with identical range, setup and display bytes.
    EXPECT_EQ(SentCommands(), (std::vector<int>{0, 35, 186, 187, 42}));
    EXPECT_EQ(AskDevice(15), range);
    EXPECT_EQ(AskDevice(146), setup);
    EXPECT_EQ(AskDevice(147), display);
  }
  // The window relabels each time it is shown again: the choices stay then too.
  window->hide();
  window->show();
  EXPECT_EQ(Selected(kDisplayMode), 2);
  EXPECT_EQ(Selected(kDecimals), 3);
}

TEST_F(SensorPageTest, AnOffsetThatIsNotANumberIsRefusedBeforeSending) {
  Open();
  Read();
  for (const int edit : {kOffset1, kOffset2}) {
    // NaN of either sign, infinity, and 1e39, which is above the largest float.
    for (const char* text : {"nan", "-NaN", "inf", "1e39"}) {
      SCOPED_TRACE(std::to_string(edit) + " " + text);
      Click(page, kDoubleSensor);
      // Both offsets are reset to 0 in dual mode, where both edits take input.
      Type(page, kOffset1, QStringLiteral("0"));
      Type(page, kOffset2, QStringLiteral("0"));
      Type(page, edit, QString::fromLatin1(text));
      if (edit == kOffset2) Click(page, kSingleSensor);  // sensor 2's offset goes out all the same
      boxes.shown.clear();
      SentCommands();
      Click(page, kUpdate);
      ASSERT_EQ(boxes.shown.size(), 1u);
      EXPECT_EQ(boxes.shown[0].text, LangText("OffsetErr"));
      EXPECT_FALSE(boxes.shown[0].text.isEmpty());
      EXPECT_EQ(boxes.shown[0].title, QStringLiteral("HART"));
      EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Error);
      EXPECT_FALSE(Busy());
      // Three seconds show that nothing was queued and sent after the refusal.
      loop.AdvanceBy(3000);
      EXPECT_TRUE(SentCommands().empty());
    }
  }
  // A valid negative offset then passes and writes normally.
  Click(page, kDoubleSensor);
  Type(page, kOffset1, QStringLiteral("-0.25"));
  Type(page, kOffset2, QStringLiteral("0"));
  Click(page, kSingleSensor);
  Click(page, kUpdate);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 35, 186, 187, 42}));
}

// The "I" radios at the right end of the sensor rows stay clear of their group's border
// and show their whole caption, in both languages.
TEST_F(SensorPageTest, OffsetUnitRadiosFitInsideTheirGroup) {
  // A new window for each language, so the layout is checked as that language builds it.
  for (const char* language : {"English", "Simple Chinese"}) {
    SCOPED_TRACE(language);
    MakeWindow({Steady()}, {}, QString::fromLatin1(language));
    page = window->sensorPage();
    QWidget* group = Item(page, kSensorSetupGroup);
    for (const int id : {kOffset1InPv, kOffset1InMicroamps, kOffset2InPv, kOffset2InMicroamps,
                         kOffset1Unit, kOffset2Unit}) {
      SCOPED_TRACE(id);
      QWidget* control = Item(page, id);
      ASSERT_EQ(control->parentWidget(), group);
      // Never narrower than its size hint, so the caption is not clipped.
      EXPECT_GE(control->width(), control->sizeHint().width());
      // At least 4 pixels inside the group's content area.
      EXPECT_LE(control->geometry().right(), group->contentsRect().right() - 4);
    }
    EXPECT_LE(Item(page, kOffset1InPv)->geometry().right(),
              Item(page, kOffset1InMicroamps)->geometry().left());
    EXPECT_LE(Item(page, kOffset1Unit)->geometry().right(),
              Item(page, kOffset1InPv)->geometry().left());
    EXPECT_LE(Item(page, kOffset1)->geometry().right(),
              Item(page, kOffset1Unit)->geometry().left());
  }
}

TEST_F(SensorPageTest, ChineseLabelsAndCelsius) {
  MakeWindow({Steady()}, {}, QStringLiteral("Simple Chinese"));
  page = window->sensorPage();
  EXPECT_EQ(Text(page, 1141), LangText("KxView2", "IDC_RAO_DOUBLESENSE"));
  EXPECT_EQ(Item<QComboBox>(page, 1032)->itemText(1), LangText("KxView2", "IDC_cboOutSense2"));
  Choose(page, kSensor1Type, QStringLiteral("Type K"));
  // In Chinese the Celsius unit is the single ℃ character, both for a type choice and after a
  // read.
  EXPECT_EQ(Text(page, kUnit), QStringLiteral("℃"));
  Click(page, kRead);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(Text(page, kUnit), QStringLiteral("℃"));
  EXPECT_EQ(Text(page, kOffset1Unit), QStringLiteral("℃"));
  // Back to English: the shown unit follows.
  window->OnCommand(kCmdFirstLanguage);
  EXPECT_EQ(Text(page, kUnit), QStringLiteral("°C"));
  EXPECT_EQ(Text(page, 1141), LangText("KxView2", "IDC_RAO_DOUBLESENSE"));
}

TEST_F(SensorPageTest, BusyRefusalCollectsNothing) {
  Open();
  Read();
  // Changes the wiring on screen, to detect whether a refused Update collected the page's values.
  Choose(page, kSensor1Wires, 0);
  // kCmdGet keeps the window busy while its commands run.
  window->OnCommand(kCmdGet);
  const std::uint8_t wiring = hart.record.sensorWiring;
  for (int button : {kRead, kUpdate}) {
    boxes.shown.clear();
    Click(page, button);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, LangText("strBusy"));
  }
  // The record keeps the read's wiring, so neither refused button took the edited choice.
  EXPECT_EQ(hart.record.sensorWiring, wiring);
  ASSERT_TRUE(Finish());
  // Only the get's commands went out; the refused Read and Update queued nothing.
  EXPECT_EQ(SentCommands(), (std::vector<int>{0, 1, 2}));
}

}  // namespace
