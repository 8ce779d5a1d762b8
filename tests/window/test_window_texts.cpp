// Texts the window shows come from the language in use, in both languages: the period
// box, the language menu's names, the About box, the sensor page's wiring lists.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QMenu>

#include "AboutDlg.h"
#include "Language.h"
#include "MainTexts.h"
#include "Profile.h"
#include "SensorPage.h"
#include "Settings.h"
#include "WindowFixture.h"

namespace {

class WindowTexts : public WindowTest {};

TEST_F(WindowTexts, PeriodBoxLanguageMenuAndAboutBoxFollowTheLanguage) {
  struct Case {
    QString language;
    QString firstPeriod, lastPeriod, aboutPrefix, threeWires;
  };
  const Case cases[] = {
      {QStringLiteral("English"), QStringLiteral("2   sec"), QStringLiteral("30  min"),
       QStringLiteral("About "), QStringLiteral("3 Wire")},
      {QStringLiteral("Simple Chinese"), QStringLiteral("2   秒"), QStringLiteral("30  分"),
       QStringLiteral("关于 "), QStringLiteral("3 线制")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language.toStdString());
    MakeWindow({Steady()}, {}, c.language);
    EXPECT_EQ(window->periodBox()->itemText(0), c.firstPeriod);
    EXPECT_EQ(window->periodBox()->itemText(8), c.lastPeriod);
    for (int id : {sensor_page::kSensor1Wires, sensor_page::kSensor2Wires})
      EXPECT_EQ(Item<QComboBox>(window->sensorPage(), id)->itemText(1), c.threeWires);
    // Each language under its own name, the one in use checked.
    QStringList captions;
    QString checked;
    const QAction* first = window->languageEntries().value(0);
    ASSERT_TRUE(first);
    for (const QAction* a : qobject_cast<QMenu*>(first->parent())->actions()) {
      captions << a->text();
      if (a->isChecked()) checked = a->text();
    }
    EXPECT_TRUE(captions.contains(QStringLiteral("English"))) << captions.join('|').toStdString();
    EXPECT_TRUE(captions.contains(QStringLiteral("简体中文")));
    EXPECT_EQ(checked, c.language == QStringLiteral("English") ? QStringLiteral("English")
                                                               : QStringLiteral("简体中文"));
    {
      CAboutDlg about(window.get());
      EXPECT_EQ(about.windowTitle(),
                c.aboutPrefix + ReadProfileString(SoftInfPath(), "SoftInf", "Name"));
    }
    window.reset();
  }
}

// Start-up reads every language file once: to find the languages, their native names
// and the texts of the one chosen.
TEST_F(WindowTexts, StartUpReadsEveryLanguageFileOnce) {
  const QFileInfoList files =
      QDir(GetProgramDir()).entryInfoList({QStringLiteral("*.ini")}, QDir::Files);
  ASSERT_GE(files.size(), 2);
  for (const QString language : {QStringLiteral("English"), QStringLiteral("Simple Chinese")}) {
    SCOPED_TRACE(language.toStdString());
    std::vector<std::size_t> before;
    for (const QFileInfo& f : files) before.push_back(ProfileFileReads(f.absoluteFilePath()));
    MakeWindow({Steady()}, {}, language);
    for (qsizetype i = 0; i < files.size(); ++i)
      EXPECT_EQ(ProfileFileReads(files[i].absoluteFilePath()) - before[static_cast<std::size_t>(i)], 1u)
          << files[i].fileName().toStdString();
    window.reset();
  }
}

// The sensor page's unit list writes degrees Celsius as the language does: at start-up
// in either language, after a switch, and after a Read.
TEST_F(WindowTexts, UnitListWritesCelsiusAsTheLanguageDoes) {
  const QString latin = QStringLiteral("°C"), chinese = QStringLiteral("℃");
  for (const QString language : {QStringLiteral("English"), QStringLiteral("Simple Chinese")}) {
    SCOPED_TRACE(language.toStdString());
    const bool zh = language != QStringLiteral("English");
    MakeWindow({Steady()}, {}, language);
    auto* unit = Item<QComboBox>(window->sensorPage(), sensor_page::kUnit);
    EXPECT_EQ(unit->itemText(0), zh ? chinese : latin);
    Click(window->sensorPage(), sensor_page::kRead);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(unit->currentText(), zh ? chinese : latin);
    const QString other = zh ? QStringLiteral("English") : QStringLiteral("Simple Chinese");
    window->OnCommand(kCmdFirstLanguage +
                      static_cast<int>(window->languages().names.indexOf(other)));
    EXPECT_EQ(unit->itemText(0), zh ? latin : chinese);
    EXPECT_EQ(unit->currentText(), zh ? latin : chinese);
    for (int i = 0; i < unit->count(); ++i)
      EXPECT_NE(unit->itemText(i), zh ? chinese : latin) << i;
    window.reset();
  }
}

}  // namespace
