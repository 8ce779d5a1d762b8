// Texts the window shows come from the language in use, in both languages: the period
// box, the language menu's names, the About box, the sensor page's wiring lists.
#include <gtest/gtest.h>

#include <QComboBox>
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

}  // namespace
