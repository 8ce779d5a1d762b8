// The trend page in the real main window, sampling the simulated transmitter through the
// real engine on virtual time; history files in a temporary directory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QProgressBar>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <ctime>
#include <map>

#include "CurveCtrl.h"
#include "DeviceStatus.h"
#include "EditListCtrl.h"
#include "Encodings.h"
#include "LanguageUnits.h"
#include "FileDialog.h"
#include "HistoryFile.h"
#include "MeterCtrl.h"
#include "TrendHooks.h"
#include "TrendPage.h"
#include "WindowFixture.h"

namespace {

using Mode = CTrendPage::SamplingMode;
using State = CTrendPage::SamplingState;

constexpr std::uint32_t kEpoch = 1765000000;

// The command number of a master's request as it went on the line.
int CommandOf(const std::vector<std::uint8_t>& bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && bytes[i] == 0xFF) ++i;
  if (i >= bytes.size()) return -1;
  const std::size_t at = i + ((bytes[i] & 0x80) ? 6 : 2);
  return at < bytes.size() ? bytes[at] : -1;
}

// Answers the file dialogs and remembers what they were asked.
class FileDialogAnswers {
 public:
  FileDialogAnswers() {
    g_fileDialogHook = [this](const FileDialogRequest& r) {
      asked.push_back(r);
      return path;
    };
  }
  ~FileDialogAnswers() { g_fileDialogHook = nullptr; }
  QString path;  // empty: the user cancels
  std::vector<FileDialogRequest> asked;
};

class TrendPageTest : public WindowTest {
 protected:
  struct Sent {
    std::uint64_t at;
    int command;
    std::size_t pv, current, percent;  // series sizes when the request went out
  };

  CTrendPage& OpenTrend() {
    CMainDlg& w = Open();
    w.tabs()->setCurrentIndex(4);
    page = w.trendPage();
    page->SetClock([this] { return kEpoch + static_cast<std::uint32_t>(loop.NowMs() / 1000); });
    auto feed = log.onWrite;
    log.onWrite = [this, feed](const std::vector<std::uint8_t>& bytes) {
      sent.push_back({loop.NowMs(), CommandOf(bytes), page->pvSeries().size(),
                      page->currentSeries().size(), page->percentSeries().size()});
      feed(bytes);
    };
    QCoreApplication::processEvents();
    return *page;
  }

  std::vector<int> Commands() const {
    std::vector<int> out;
    for (const Sent& s : sent) out.push_back(s.command);
    return out;
  }

  std::vector<std::pair<QString, MsgIcon>> TakeBoxes() {
    std::vector<std::pair<QString, MsgIcon>> out;
    for (const auto& b : boxes.shown) out.emplace_back(b.text, b.icon);
    boxes.shown.clear();
    return out;
  }
  // The boxes shown since the last call, leaving out the questions about unsaved samples
  // that a new recording asks (answered Discard unless a test says otherwise).
  std::vector<std::pair<QString, MsgIcon>> TakeBoxesBesideSaveQuestions() {
    std::vector<std::pair<QString, MsgIcon>> out;
    for (const auto& b : boxes.shown) {
      if (b.buttons != MsgButtons::SaveDiscardCancel) out.emplace_back(b.text, b.icon);
    }
    boxes.shown.clear();
    return out;
  }

  // Samples that advance in time, as a recording would hold them.
  static TrendSeries Ramp(int n, double first, double step, std::uint32_t t0) {
    TrendSeries s;
    for (int i = 0; i < n; ++i) s.push_back({first + step * i, t0 + 2u * i});
    return s;
  }

  static QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  CTrendPage* page = nullptr;
  std::vector<Sent> sent;
  QTemporaryDir files;
};

// ---- Time of day ------------------------------------------------------------------

// The list's "%02d:%02d:%02d" local time against the C library's conversion, across the
// clock changes of zones with whole, half and three-quarter hour offsets.
TEST(TrendTimeOfDay, MatchesTheLocalClockAcrossClockChanges) {
  const QByteArray savedTz = qgetenv("TZ");
  struct Zone {
    const char* tz;
    std::uint32_t from;  // a stretch around a clock change, each zone its own
  };
  const Zone zones[] = {{"Europe/Berlin", 1711846800u - 7200u},        // 2024-03-31 01:00 UTC
                        {"Australia/Lord_Howe", 1743868800u - 7200u},  // April 2025
                        {"Asia/Kathmandu", 1600000000u},
                        {"America/St_Johns", 1762059600u - 7200u},  // November 2025
                        {"UTC", 1500000000u}};
  for (const Zone& z : zones) {
    SCOPED_TRACE(z.tz);
    qputenv("TZ", z.tz);
    tzset();
    for (std::uint32_t t = z.from; t < z.from + 4 * 3600; t += 37) {
      const std::time_t at = t;
      std::tm local{};
      localtime_r(&at, &local);
      ASSERT_EQ(FormatTimeOfDay(t),
                QString::asprintf("%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec))
          << t;
    }
  }
  if (savedTz.isNull())
    qunsetenv("TZ");
  else
    qputenv("TZ", savedTz);
  tzset();
}

// ---- Sampling ---------------------------------------------------------------------

struct ModeCase {
  const char* name;
  int command;
  Mode mode;
  std::vector<int> firstBatch;
  std::vector<int> repeatBatch;
  int maximised;  // 0 none, 1 PV, 2 current, 3 percent
  bool pv, current, percent;
};

class SamplingModes : public TrendPageTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SamplingModes, FirstBatchThenOnlyTheValuesAtThePeriodRecordingTheirSeries) {
  const ModeCase& c = GetParam();
  MakeLine();
  CTrendPage& p = OpenTrend();
  window->OnCommand(c.command);
  EXPECT_EQ(p.mode(), c.mode);
  CCurveCtrl* const curves[4] = {nullptr, p.pvCurve(), p.currentCurve(), p.percentCurve()};
  EXPECT_EQ(p.maximised(), curves[c.maximised]);
  EXPECT_EQ(p.meter()->isVisible(), c.maximised == 0);

  // Three batches: the first in full, then the repeats.
  const std::size_t wanted = c.firstBatch.size() + 2 * c.repeatBatch.size();
  ASSERT_TRUE(loop.AdvanceUntil([&] { return sent.size() >= wanted; }, 60000));
  // The third batch ends; the period runs from each sample's start, so the next may follow
  // soon after.
  ASSERT_TRUE(loop.AdvanceUntil([&] { return p.state() == State::Waiting; }, 5000));
  std::vector<int> expected = c.firstBatch;
  for (int k = 0; k < 2; ++k)
    expected.insert(expected.end(), c.repeatBatch.begin(), c.repeatBatch.end());
  EXPECT_EQ(Commands(), expected);
  EXPECT_EQ(p.pvSeries().size(), c.pv ? 3u : 0u);
  EXPECT_EQ(p.currentSeries().size(), c.current ? 3u : 0u);
  EXPECT_EQ(p.percentSeries().size(), c.percent ? 3u : 0u);
  EXPECT_TRUE(Busy()) << "busy for the whole run";
  EXPECT_EQ(p.state(), State::Waiting);
  EXPECT_TRUE(TakeBoxes().empty());

  // The period counts from the start of one sample to the start of the next.
  const std::size_t perBatch = c.repeatBatch.size();
  const std::size_t firstRepeat = c.firstBatch.size();
  const std::uint64_t batchStart = sent[firstRepeat].at;
  const std::uint64_t nextStart = sent[firstRepeat + perBatch].at;
  EXPECT_GE(nextStart - batchStart, 2000u);
  EXPECT_LT(nextStart - batchStart, 2200u);
}

INSTANTIATE_TEST_SUITE_P(
    TrendPage, SamplingModes,
    ::testing::Values(
        ModeCase{"All", kCmdTrendAll, Mode::All, {0, 15, 1, 2}, {1, 2}, 0, true, true, true},
        ModeCase{"Pv", kCmdTrendPv, Mode::Pv, {0, 15, 1}, {1}, 1, true, false, false},
        ModeCase{"Current", kCmdTrendCurrent, Mode::Current, {0, 2}, {2}, 2, false, true, false},
        ModeCase{"Percent", kCmdTrendPercent, Mode::Percent, {0, 2}, {2}, 3, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrendPageTest, AllRecordsPvAfterCommandOneAndCurrentAndPercentAfterCommandTwo) {
  quillonsim::DeviceConfig device = Steady();
  device.lowerRange = -50.0f;
  device.upperRange = 150.0f;
  MakeLine({device});
  CTrendPage& p = OpenTrend();
  window->OnCommand(kCmdTrendAll);
  ASSERT_TRUE(loop.AdvanceUntil([&] { return p.percentSeries().size() >= 4; }, 60000));
  // Every command 2 goes out after that batch's PV sample and before its current one.
  std::size_t batch = 0;
  for (const Sent& s : sent) {
    if (s.command != 2) continue;
    ++batch;
    EXPECT_EQ(s.pv, batch) << "batch " << batch;
    EXPECT_EQ(s.current, batch - 1) << "batch " << batch;
    EXPECT_EQ(s.percent, batch - 1) << "batch " << batch;
  }
  EXPECT_GE(batch, 4u);
  // Command 15 set the PV range and unit of the PV curve.
  EXPECT_DOUBLE_EQ(p.pvLow(), -50.0);
  EXPECT_DOUBLE_EQ(p.pvHigh(), 150.0);
  EXPECT_EQ(p.pvCurve()->unit(), QString::fromStdString(hart.record.pvUnitText));
  // Current and percent of one batch share their time; the samples are the device's.
  EXPECT_EQ(p.currentSeries().back().time, p.percentSeries().back().time);
  EXPECT_DOUBLE_EQ(p.currentSeries().back().value, hart.record.loopCurrent);
  EXPECT_DOUBLE_EQ(p.percentSeries().back().value, hart.record.percentOfRange);
  EXPECT_DOUBLE_EQ(p.pvSeries().back().value, hart.record.pv);
  // The value panel and the meter (percent by default) follow every batch.
  EXPECT_EQ(Text(kPvLabel), FormatFloat(hart.record.pv, 3) + QStringLiteral("  ") +
                                QString::fromStdString(hart.record.pvUnitText));
  EXPECT_EQ(Text(kCurrentLabel), FormatFloat(hart.record.loopCurrent, 3));
  EXPECT_EQ(Text(kPercentLabel), FormatFloat(hart.record.percentOfRange, 3));
  EXPECT_DOUBLE_EQ(p.meter()->value(), hart.record.percentOfRange);
  EXPECT_EQ(window->progress()->value(), window->progress()->maximum());
}

TEST_F(TrendPageTest, PeriodSpacesTheSamplesByThePeriod) {
  MakeLine();
  CTrendPage& p = OpenTrend();
  for (const int index : {0, 1, 3}) {  // 2, 4 and 30 seconds
    SCOPED_TRACE(index);
    window->OnCommand(kCmdStop);
    loop.AdvanceBy(5000);  // the answer on its way when Stop came has passed
    window->periodBox()->setCurrentIndex(index);
    const int period = p.m_period;
    sent.clear();
    window->OnCommand(kCmdTrendAll);
    ASSERT_TRUE(loop.AdvanceUntil([&] { return sent.size() >= 8; }, 400000));
    // Batches start with command 1 after the first: 0 15 1 2 | 1 2 | 1 2.
    const std::uint64_t firstOne = sent[2].at, secondOne = sent[4].at, thirdOne = sent[6].at;
    // A sample starts the period after the one before started, however long its
    // answers took: 2 s gives samples 2 s apart.
    const std::uint64_t ms = static_cast<std::uint64_t>(period) * 1000;
    // The first sample's request may wait the link grant time (74 ms) for the line
    // behind command 15's answer; the repeats go out on the dot.
    EXPECT_GE(secondOne - firstOne + 100, ms);
    EXPECT_LT(secondOne - firstOne, ms + 200);
    EXPECT_GE(thirdOne - secondOne, ms);
    EXPECT_LT(thirdOne - secondOne, ms + 200);
    // And the samples' time stamps: as many as the period gives in the time recorded.
    if (period == 2) {
      const std::size_t before = p.pvSeries().size();
      loop.AdvanceBy(60000);
      EXPECT_GE(p.pvSeries().size() - before, 29u);
    }
  }
}

TEST_F(TrendPageTest, FailedCommandShowsOneBoxAndStartsNothingMore) {
  quillonsim::LineFaults faults;
  faults.hangUpAfter = 6;  // 0 15 1 2 | 1 2 answered, then nothing
  MakeLine({Steady()}, faults);
  CTrendPage& p = OpenTrend();
  window->OnCommand(kCmdTrendAll);
  ASSERT_TRUE(Finish(120000));
  const auto shown = TakeBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, LangText("strCommFail"));
  EXPECT_EQ(shown[0].second, MsgIcon::Information);
  EXPECT_EQ(window->statusText(0), LangText("strOpFail"));
  EXPECT_EQ(p.state(), State::Idle);
  EXPECT_FALSE(p.timerRunning());
  EXPECT_EQ(p.pvSeries().size(), 2u);
  EXPECT_EQ(p.currentSeries().size(), 2u);
  const std::size_t writes = sent.size();
  loop.AdvanceBy(60000);
  EXPECT_EQ(sent.size(), writes) << "no batch after the failure";
  EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(TrendPageTest, StopEndsTheRunAtTheNextTickAtTheLatest) {
  MakeLine();
  CTrendPage& p = OpenTrend();
  for (const bool duringBatch : {false, true}) {
    SCOPED_TRACE(duringBatch);
    window->OnCommand(kCmdTrendAll);
    ASSERT_TRUE(loop.AdvanceUntil([&] { return p.state() == State::Waiting; }, 60000));
    if (duringBatch) {
      ASSERT_TRUE(loop.AdvanceUntil([&] { return p.state() == State::BatchRunning; }, 60000));
    }
    window->OnCommand(kCmdStop);
    loop.AdvanceBy(1000);
    EXPECT_FALSE(Busy());
    EXPECT_EQ(p.state(), State::Idle);
    EXPECT_FALSE(p.timerRunning());
    EXPECT_EQ(window->statusText(0), LangText("strBreak"));
    const std::size_t writes = sent.size();
    const std::size_t samples = p.percentSeries().size();
    loop.AdvanceBy(30000);
    EXPECT_EQ(sent.size(), writes);
    EXPECT_EQ(p.percentSeries().size(), samples);
  }
  EXPECT_TRUE(TakeBoxesBesideSaveQuestions().empty());
}

// Stop while waiting, then another batch within the same second: the old run's
// timer must not start a batch into it.
TEST_F(TrendPageTest, AnOldSamplingTimerNeverStartsABatchIntoAnother) {
  MakeLine();
  CTrendPage& p = OpenTrend();
  for (const int next : {int(kCmdTrendAll), int(kCmdGet), int(kCmdTrendCurrent)}) {
    SCOPED_TRACE(next);
    window->OnCommand(kCmdStop);
    window->OnCommand(kCmdTrendAll);
    ASSERT_TRUE(loop.AdvanceUntil([&] { return p.state() == State::Waiting; }, 60000));
    loop.AdvanceBy(1500);  // one tick counted, the next due in half a second
    window->OnCommand(kCmdStop);
    sent.clear();
    window->OnCommand(next);
    if (next == kCmdGet) {
      ASSERT_TRUE(Finish());
      EXPECT_EQ(Commands(), (std::vector<int>{0, 1, 2}));
      EXPECT_EQ(window->statusText(0), LangText("strOpOK"));
      loop.AdvanceBy(10000);
      EXPECT_EQ(sent.size(), 3u) << "no sampling batch after the Get";
      EXPECT_FALSE(Busy());
    } else {
      // One batch at a time: the first in full, the repeats at the period.
      ASSERT_TRUE(loop.AdvanceUntil([&] { return sent.size() >= 8; }, 60000));
      const std::vector<int> all = {0, 15, 1, 2, 1, 2, 1, 2};
      const std::vector<int> current = {0, 2, 2, 2, 2, 2, 2, 2};
      EXPECT_EQ(Commands(), next == kCmdTrendAll ? all : current);
      // Each sample starts the period after the one before started (the first one's
      // request may wait up to the link grant time for the line).
      const std::size_t first = next == kCmdTrendAll ? 2 : 1, step = next == kCmdTrendAll ? 2 : 1;
      for (std::size_t i = first + step; i < sent.size(); i += step)
        EXPECT_GE(sent[i].at - sent[i - step].at + 100, 2000u) << i;
    }
    EXPECT_TRUE(TakeBoxesBesideSaveQuestions().empty());
  }
}

// ---- Meter, list and layout -------------------------------------------------------

TEST_F(TrendPageTest, MeterRadiosChooseRangeValueAndDecimals) {
  MakeLine();
  CTrendPage& p = OpenTrend();
  CMeterCtrl* m = p.meter();
  auto click = [&](int id) { QTest::mouseClick(GetDlgItem(&p, id), Qt::LeftButton); };
  EXPECT_EQ(p.meterMode(), 2);
  EXPECT_TRUE(static_cast<QRadioButton*>(GetDlgItem(&p, trend_page::kRadioPercent))->isChecked());
  EXPECT_DOUBLE_EQ(m->value(), 0.0);

  // "PV" with an empty series shows the low end of the range.
  click(trend_page::kRadioPv);
  EXPECT_EQ(p.meterMode(), 0);
  EXPECT_DOUBLE_EQ(m->min(), -200.0);
  EXPECT_DOUBLE_EQ(m->max(), 1800.0);
  EXPECT_DOUBLE_EQ(m->value(), -200.0);
  EXPECT_EQ(m->unitText(), p.pvUnit());
  EXPECT_EQ(m->valueDecimals(), 3);
  EXPECT_EQ(m->labelDecimals(), 0);

  click(trend_page::kRadioCurrent);
  EXPECT_EQ(p.meterMode(), 1);
  EXPECT_DOUBLE_EQ(m->min(), 4.0);
  EXPECT_DOUBLE_EQ(m->value(), 4.0);
  EXPECT_EQ(m->unitText(), QStringLiteral("mA"));
  EXPECT_EQ(m->labelDecimals(), 1);
  click(trend_page::kRadioPercent);
  EXPECT_EQ(p.meterMode(), 2);
  EXPECT_DOUBLE_EQ(m->max(), 100.0);
  EXPECT_EQ(m->valueDecimals(), 2);
  EXPECT_EQ(m->labelDecimals(), 1) << "nothing sets the label decimals back";

  // With samples the meter shows the last one of the chosen series; a PV range below
  // 10 gets one label decimal.
  quillonsim::DeviceConfig device = Steady();
  device.lowerRange = 0.0f;
  device.upperRange = 5.0f;
  MakeLine({device});
  window->OnCommand(kCmdTrendAll);
  ASSERT_TRUE(loop.AdvanceUntil([&] { return p.percentSeries().size() >= 2; }, 60000));
  EXPECT_DOUBLE_EQ(m->value(), p.percentSeries().back().value);
  click(trend_page::kRadioCurrent);
  EXPECT_DOUBLE_EQ(m->value(), p.currentSeries().back().value);
  click(trend_page::kRadioPv);
  EXPECT_DOUBLE_EQ(m->max(), 5.0);
  EXPECT_DOUBLE_EQ(m->value(), p.pvSeries().back().value);
  ASSERT_TRUE(loop.AdvanceUntil([&] { return p.percentSeries().size() >= 3; }, 60000));
  EXPECT_DOUBLE_EQ(m->value(), hart.record.pv) << "the batch feeds the chosen value";
}

// The list reads newest first however it was filled: opened during a run, and the same
// samples read back from their file, give the same rows.
TEST_F(TrendPageTest, ListToggledDuringARunListsEverySampleNewestFirstAsAFileReadBack) {
  MakeLine();
  CTrendPage& p = OpenTrend();
  CEditListCtrl* list = p.sampleList();
  QAction* button = window->commandAction(kCmdTrendList);
  window->OnCommand(kCmdTrendAll);
  ASSERT_TRUE(loop.AdvanceUntil([&] { return p.percentSeries().size() >= 3; }, 60000));
  EXPECT_FALSE(list->isVisible());

  window->OnCommand(kCmdTrendList);
  EXPECT_TRUE(p.listShown());
  EXPECT_TRUE(button->isChecked());
  EXPECT_TRUE(list->isVisible());
  auto rows = [list] {
    std::vector<QStringList> out;
    for (int r = 0; r < list->rowCount(); ++r)
      out.push_back({list->CellText(r, 0), list->CellText(r, 1), list->CellText(r, 2)});
    return out;
  };
  const std::vector<QStringList> expected = rows();
  ASSERT_EQ(expected.size(),
            p.percentSeries().size() + p.currentSeries().size() + p.pvSeries().size());
  EXPECT_EQ(expected[0][0], FormatTimeOfDay(p.percentSeries().back().time)) << "newest first";

  // New samples go to the top while the list is shown...
  ASSERT_TRUE(loop.AdvanceUntil([&] { return p.percentSeries().size() >= 4; }, 60000));
  EXPECT_EQ(list->rowCount(), static_cast<int>(expected.size()) + 3);
  EXPECT_EQ(list->CellText(0, 1), FormatFloat(p.percentSeries().back().value, 3));
  EXPECT_EQ(list->CellText(2, 2), QString::fromStdString(hart.record.pvUnitText));
  // ...and are still recorded, but not listed, once it is hidden.
  window->OnCommand(kCmdTrendList);
  EXPECT_FALSE(button->isChecked());
  EXPECT_FALSE(list->isVisible());
  const int count = list->rowCount();
  ASSERT_TRUE(loop.AdvanceUntil([&] { return p.percentSeries().size() >= 5; }, 60000));
  EXPECT_EQ(list->rowCount(), count);

  // Listed afresh, then the same samples read back from their file: the same rows.
  window->OnCommand(kCmdStop);
  window->OnCommand(kCmdTrendList);
  const std::vector<QStringList> listed = rows();
  ASSERT_EQ(listed.size(),
            p.percentSeries().size() + p.currentSeries().size() + p.pvSeries().size());
  FileDialogAnswers dialogs;
  dialogs.path = files.filePath(QStringLiteral("same.tdd"));
  window->OnCommand(kCmdTrendSave);
  EXPECT_TRUE(TakeBoxes().empty());
  // Saving says so, with the file and what went into it.
  EXPECT_EQ(window->statusText(0),
            LangTextOr("strTddSaved", "", QString::number(listed.size()),
                       QStringLiteral("same.tdd")));
  window->OnCommand(kCmdTrendOpen);
  ASSERT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(rows(), listed);
}

// Leaving the tab stops the run (one link, one batch) and keeps what was recorded: a
// glance at another page, then Save, gives a file with every sample.
TEST_F(TrendPageTest, TabAwayAndBackKeepsTheRecordingAndSaveWritesIt) {
  MakeLine();
  CTrendPage& p = OpenTrend();
  FileDialogAnswers dialogs;
  window->OnCommand(kCmdTrendList);
  window->OnCommand(kCmdTrendAll);
  ASSERT_TRUE(loop.AdvanceUntil([&] { return p.percentSeries().size() >= 3; }, 60000));
  const TrendSeries pv = p.pvSeries(), current = p.currentSeries(), percent = p.percentSeries();
  const int rows = p.sampleList()->rowCount();
  EXPECT_EQ(rows, 9);
  for (const int tab : {0, 1, 2, 3}) {
    window->tabs()->setCurrentIndex(tab);
    EXPECT_FALSE(Busy()) << "the tab change stopped the run";
    loop.AdvanceBy(10000);
    window->tabs()->setCurrentIndex(4);
  }
  EXPECT_EQ(p.pvSeries().size(), pv.size());
  EXPECT_EQ(p.currentSeries().size(), current.size());
  EXPECT_EQ(p.percentSeries().size(), percent.size());
  EXPECT_EQ(p.pvCurve()->view().count(), static_cast<int>(pv.size()));
  EXPECT_EQ(p.percentCurve()->view().count(), static_cast<int>(percent.size()));
  EXPECT_EQ(p.sampleList()->rowCount(), rows);
  EXPECT_TRUE(p.HasUnsavedSamples());

  dialogs.path = files.filePath(QStringLiteral("glance.tdd"));
  window->OnCommand(kCmdTrendSave);
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_FALSE(p.HasUnsavedSamples());
  TrendHistory read;
  ASSERT_EQ(LoadHistoryFile(dialogs.path, read), HistoryFileResult::kOk);
  ASSERT_EQ(read.pv.size(), pv.size());
  ASSERT_EQ(read.current.size(), current.size());
  ASSERT_EQ(read.percent.size(), percent.size());
  for (std::size_t i = 0; i < pv.size(); ++i) {
    EXPECT_EQ(read.pv[i].time, pv[i].time);
    EXPECT_DOUBLE_EQ(read.pv[i].value, pv[i].value);
    EXPECT_DOUBLE_EQ(read.percent[i].value, percent[i].value);
  }
}

// Every start is a new recording. Over unsaved samples it asks first: Save writes them
// and starts afresh, Discard starts afresh, Cancel changes nothing and sends nothing.
TEST_F(TrendPageTest, ANewRecordingOverUnsavedSamplesAsksFirst) {
  MakeLine();
  CTrendPage& p = OpenTrend();
  FileDialogAnswers dialogs;
  window->OnCommand(kCmdTrendList);
  auto recordThenStop = [&](std::size_t samples) {
    window->OnCommand(kCmdTrendAll);
    ASSERT_TRUE(loop.AdvanceUntil([&] { return p.percentSeries().size() >= samples; }, 60000));
    window->OnCommand(kCmdStop);
    loop.AdvanceBy(3000);
  };
  recordThenStop(2);
  // As the charts count: one sample a period, of each of the three variables.
  const std::size_t recorded = p.percentSeries().size();
  const QString question = LangText("strSaveSamplesOf")
                               .replace(QStringLiteral("%1"), QString::number(recorded))
                               .replace(QStringLiteral("%2"),
                                        QStringList{LangText("KxView4", "strPVCurve"),
                                                    LangText("KxView4", "strCurrentCurve"),
                                                    LangText("KxView4", "strPercentCurve")}
                                            .join(QStringLiteral(", ")));

  // Cancel: the recording stays, nothing is sent.
  sent.clear();
  boxes.answers = {MsgResult::Cancel};
  window->OnCommand(kCmdTrendCurrent);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, question);
  EXPECT_EQ(boxes.shown[0].buttons, MsgButtons::SaveDiscardCancel);
  EXPECT_FALSE(Busy());
  loop.AdvanceBy(5000);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(p.percentSeries().size(), 2u);
  EXPECT_EQ(p.mode(), Mode::All);
  EXPECT_EQ(p.sampleList()->rowCount(), 6);
  boxes.shown.clear();

  // Save: the file holds the old recording, the new one starts empty.
  dialogs.path = files.filePath(QStringLiteral("before.tdd"));
  boxes.answers = {MsgResult::Save};
  window->OnCommand(kCmdTrendCurrent);
  ASSERT_EQ(boxes.shown.size(), 1u);
  ASSERT_EQ(dialogs.asked.size(), 1u);
  TrendHistory read;
  ASSERT_EQ(LoadHistoryFile(dialogs.path, read), HistoryFileResult::kOk);
  // Each chart's samples, as the question counted them.
  EXPECT_EQ(read.pv.size(), recorded);
  EXPECT_EQ(read.current.size(), recorded);
  EXPECT_EQ(read.percent.size(), recorded);
  EXPECT_TRUE(p.pvSeries().empty());
  EXPECT_TRUE(p.percentSeries().empty());
  EXPECT_EQ(p.sampleList()->rowCount(), 0);
  ASSERT_TRUE(loop.AdvanceUntil([&] { return p.currentSeries().size() >= 2; }, 60000));
  EXPECT_TRUE(p.pvSeries().empty());
  EXPECT_EQ(p.sampleList()->rowCount(), 2);
  window->OnCommand(kCmdStop);
  loop.AdvanceBy(3000);
  boxes.shown.clear();

  // Save, then the file dialog cancelled: nothing starts.
  dialogs.path.clear();
  boxes.answers = {MsgResult::Save};
  sent.clear();
  window->OnCommand(kCmdTrendAll);
  EXPECT_EQ(boxes.shown.size(), 1u);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(p.currentSeries().size(), 2u);
  boxes.shown.clear();

  // Discard: starts afresh without a file.
  boxes.answers = {MsgResult::Discard};
  window->OnCommand(kCmdTrendPercent);
  EXPECT_EQ(boxes.shown.size(), 1u);
  EXPECT_TRUE(p.currentSeries().empty());
  ASSERT_TRUE(loop.AdvanceUntil([&] { return p.percentSeries().size() >= 1; }, 60000));
  window->OnCommand(kCmdStop);
  loop.AdvanceBy(3000);
  EXPECT_EQ(QDir(files.path()).entryList(QDir::Files), QStringList{"before.tdd"});

  // Saved samples are safe in their file: a new recording asks nothing.
  boxes.shown.clear();
  dialogs.path = files.filePath(QStringLiteral("after.tdd"));
  window->OnCommand(kCmdTrendSave);
  window->OnCommand(kCmdTrendAll);
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_TRUE(p.percentSeries().empty());
  window->OnCommand(kCmdStop);
}

// Opening a file replaces the recording: over unsaved samples it asks first as well.
TEST_F(TrendPageTest, OpeningAFileOverUnsavedSamplesAsksFirst) {
  MakeLine();
  CTrendPage& p = OpenTrend();
  FileDialogAnswers dialogs;
  TrendHistory h;
  h.pvLow = 0;
  h.pvHigh = 100;
  h.pvUnit = QStringLiteral("K");
  h.pv = Ramp(4, 10, 1, kEpoch);
  const QString stored = files.filePath(QStringLiteral("stored.tdd"));
  ASSERT_EQ(SaveHistoryFile(stored, h), HistoryFileResult::kOk);
  window->OnCommand(kCmdTrendAll);
  ASSERT_TRUE(loop.AdvanceUntil([&] { return p.percentSeries().size() >= 2; }, 60000));
  window->OnCommand(kCmdStop);
  loop.AdvanceBy(3000);

  dialogs.path = stored;
  boxes.answers = {MsgResult::Cancel};
  window->OnCommand(kCmdTrendOpen);
  EXPECT_EQ(boxes.shown.size(), 1u);
  EXPECT_TRUE(dialogs.asked.empty()) << "no file dialog after Cancel";
  EXPECT_EQ(p.percentSeries().size(), 2u);

  boxes.shown.clear();
  boxes.answers = {MsgResult::Discard};
  window->OnCommand(kCmdTrendOpen);
  EXPECT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(p.pvSeries().size(), 4u);
  EXPECT_TRUE(p.percentSeries().empty());
  EXPECT_FALSE(p.HasUnsavedSamples()) << "what is shown is in its file";
  boxes.shown.clear();
  window->OnCommand(kCmdTrendOpen);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(TrendPageTest, LayoutQuadrantsAndAMaximisedCurveFollowTheSizeAndTheList) {
  MakeLine();
  CTrendPage& p = OpenTrend();
  struct Case {
    bool list;
    int command;  // 0: none maximised
    QSize size;
  };
  const Case cases[] = {{false, 0, {620, 400}},
                        {true, 0, {701, 451}},
                        {false, kCmdTrendPv, {640, 420}},
                        {true, kCmdTrendCurrent, {800, 500}},
                        {true, kCmdTrendPercent, {500, 300}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    window->OnCommand(kCmdStop);
    if (p.listShown() != c.list) window->OnCommand(kCmdTrendList);
    if (c.command) {
      window->OnCommand(c.command);
    } else {
      window->OnCommand(kCmdTrendAll);
    }
    p.resize(c.size);
    // The list is at least 160 pixels, wider where its columns' texts need it.
    const int lw = c.list ? p.listWidth() : 0;
    if (c.list) EXPECT_GE(lw, 160);
    const int w = c.size.width(), h = c.size.height();
    EXPECT_EQ(p.sampleList()->geometry(), QRect(0, 0, lw, h));
    const int cw = (w - lw - 3) / 2, ch = (h - 3) / 2, s = std::min(cw, ch);
    EXPECT_EQ(p.quadrant(0), QRect(lw + 1, 1, cw, ch));
    EXPECT_EQ(p.quadrant(1), QRect(lw + cw + 2, 1, cw, ch));
    EXPECT_EQ(p.quadrant(2), QRect(lw + 1, ch + 2, cw, ch));
    EXPECT_EQ(p.quadrant(3),
              QRect(lw + cw + 2 + (cw - s) / 2 - lw / 5, ch + 2 + (ch - s) / 2, s, s));
    if (c.command) {
      ASSERT_NE(p.maximised(), nullptr);
      EXPECT_EQ(p.maximised()->geometry(), QRect(lw + 2, 0, w - lw - 2, h));
      EXPECT_TRUE(p.maximised()->view().wide);
      EXPECT_FALSE(p.meter()->isVisible());
    } else {
      EXPECT_EQ(p.maximised(), nullptr);
      EXPECT_EQ(p.pvCurve()->geometry(), p.quadrant(0));
      EXPECT_EQ(p.meter()->geometry(), p.quadrant(3));
      EXPECT_TRUE(p.meter()->isVisible());
    }
  }
}

TEST_F(TrendPageTest, LanguageSwitchRetitlesCurvesAndColumns) {
  MakeLine();
  CTrendPage& p = OpenTrend();
  const int chinese =
      static_cast<int>(window->languages().names.indexOf(QStringLiteral("Simple Chinese")));
  ASSERT_GE(chinese, 0);
  window->OnCommand(kCmdFirstLanguage + chinese);
  EXPECT_EQ(p.pvCurve()->title(), LangText("KxView4", "strPVCurve"));
  EXPECT_EQ(p.percentCurve()->title(), LangText("KxView4", "strPercentCurve"));
  EXPECT_EQ(p.sampleList()->model()->headerData(0, Qt::Horizontal).toString(),
            LangText("KxView4", "strTime"));
  EXPECT_EQ(p.sampleList()->model()->headerData(2, Qt::Horizontal).toString(),
            LangText("KxView4", "strUnit"));
  EXPECT_FALSE(LangText("KxView4", "strTime").isEmpty());
}

// ---- History files ----------------------------------------------------------------

TEST_F(TrendPageTest, CancellingEitherDialogChangesNothing) {
  MakeLine();
  CTrendPage& p = OpenTrend();
  FileDialogAnswers dialogs;
  window->OnCommand(kCmdTrendAll);
  ASSERT_TRUE(loop.AdvanceUntil([&] { return p.percentSeries().size() >= 2; }, 60000));
  window->OnCommand(kCmdStop);
  const TrendSeries before = p.pvSeries();
  for (const int command : {int(kCmdTrendOpen), int(kCmdTrendSave)}) {
    window->OnCommand(command);
    EXPECT_EQ(p.pvSeries().size(), before.size());
    EXPECT_EQ(p.percentSeries().size(), 2u);
    EXPECT_FALSE(p.listShown());
  }
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[0].kind, FileDialogKind::Open);
  EXPECT_EQ(dialogs.asked[1].kind, FileDialogKind::Save);
  EXPECT_TRUE(TakeBoxesBesideSaveQuestions().empty());
  EXPECT_TRUE(p.HasUnsavedSamples());
  EXPECT_TRUE(QDir(files.path()).isEmpty());
}

TEST_F(TrendPageTest, SaveDialogAndTheRecordingReadBackInBrowseMode) {
  MakeLine();
  CTrendPage& p = OpenTrend();
  FileDialogAnswers dialogs;
  // Nothing recorded yet: names, counts, the range and the two bytes of the unit.
  dialogs.path = files.filePath(QStringLiteral("empty.tdd"));
  window->OnCommand(kCmdTrendSave);
  EXPECT_EQ(QFileInfo(dialogs.path).size(), 78);
  dialogs.asked.clear();

  window->OnCommand(kCmdTrendAll);
  ASSERT_TRUE(loop.AdvanceUntil([&] { return p.percentSeries().size() >= 5; }, 60000));
  window->OnCommand(kCmdStop);
  const TrendSeries pv = p.pvSeries(), current = p.currentSeries(), percent = p.percentSeries();
  const double low = p.pvLow(), high = p.pvHigh();
  const QString unit = p.pvUnit();

  dialogs.path = files.filePath(QStringLiteral("run.tdd"));
  window->OnCommand(kCmdTrendSave);
  ASSERT_EQ(dialogs.asked.size(), 1u);
  const FileDialogRequest& save = dialogs.asked[0];
  EXPECT_EQ(save.title, LangText("strTddSaveTitle"));
  EXPECT_FALSE(save.title.isEmpty());
  EXPECT_EQ(save.defaultName, QStringLiteral("Data1"));
  EXPECT_EQ(save.defaultExtension, QStringLiteral("tdd"));
  EXPECT_EQ(save.filter, LangText("strTddFilter") + QStringLiteral(" (*.tdd)"));
  EXPECT_TRUE(save.confirmOverwrite);
  // 76 bytes of names, counts and range, the unit's bytes, 12 bytes a sample.
  EXPECT_EQ(QFileInfo(dialogs.path).size(), 76 + HistoryTextBytes(unit).size() + 12 * 15);
  EXPECT_TRUE(TakeBoxes().empty());

  // A new recording empties the series; reading the file brings them back.
  window->OnCommand(kCmdTrendPercent);
  window->OnCommand(kCmdStop);
  ASSERT_TRUE(p.pvSeries().empty());
  EXPECT_TRUE(TakeBoxes().empty()) << "the recording was saved: nothing to ask";
  loop.AdvanceBy(3000);
  window->OnCommand(kCmdTrendOpen);
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[1].title, QString()) << "the platform's own title";
  EXPECT_EQ(dialogs.asked[1].filter, dialogs.asked[0].filter);
  EXPECT_TRUE(TakeBoxes().empty());
  auto same = [](const TrendSeries& a, const TrendSeries& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::memcmp(&a[i].value, &b[i].value, sizeof(double)) != 0 || a[i].time != b[i].time)
        return false;
    }
    return true;
  };
  EXPECT_TRUE(same(p.pvSeries(), pv));
  EXPECT_TRUE(same(p.currentSeries(), current));
  EXPECT_TRUE(same(p.percentSeries(), percent));
  EXPECT_DOUBLE_EQ(p.pvLow(), low);
  EXPECT_DOUBLE_EQ(p.pvHigh(), high);
  EXPECT_EQ(p.pvUnit(), unit);

  // Shown in the list (newest time first) and on the curves in browse mode.
  EXPECT_TRUE(p.listShown());
  EXPECT_TRUE(window->commandAction(kCmdTrendList)->isChecked());
  EXPECT_TRUE(p.sampleList()->isVisible());
  EXPECT_EQ(p.sampleList()->rowCount(), 15);
  EXPECT_EQ(p.sampleList()->sortColumn(), 0);
  EXPECT_EQ(p.sampleList()->sortAscending(), 0);
  EXPECT_EQ(p.sampleList()->CellText(0, 0), FormatTimeOfDay(percent.back().time));
  EXPECT_EQ(p.sampleList()->CellText(14, 0), FormatTimeOfDay(pv.front().time));
  for (CCurveCtrl* c : {p.pvCurve(), p.currentCurve(), p.percentCurve()}) {
    EXPECT_FALSE(c->follow());
    EXPECT_EQ(c->view().count(), 5);
  }
  EXPECT_EQ(p.currentCurve()->m_traceMarker, 77);
  EXPECT_EQ(p.pvCurve()->unit(), unit);
}

// Reading lists the rows as the list's own sort by time, descending, would order them.
TEST_F(TrendPageTest, ReadListOrderIsTheListsOwnSortByTimeDescending) {
  MakeLine();
  CTrendPage& p = OpenTrend();
  FileDialogAnswers dialogs;
  TrendHistory h;
  h.pvUnit = QStringLiteral("℃");
  // Over a midnight, with times that repeat within and across the series and that go
  // backwards (a clock set back).
  const std::uint32_t midnight =
      static_cast<std::uint32_t>(QDateTime(QDate(2026, 3, 1), QTime(0, 0)).toSecsSinceEpoch());
  for (int i = 0; i < 40; ++i) {
    const std::uint32_t t = midnight - 30 + static_cast<std::uint32_t>((i * 7) % 61);
    h.pv.push_back({i * 1.5, t});
    h.current.push_back({4 + i * 0.25, t - (i % 3)});
    h.percent.push_back({i * 2.5, i < 20 ? t : midnight + 5});
  }
  dialogs.path = files.filePath(QStringLiteral("order.tdd"));
  ASSERT_EQ(SaveHistoryFile(dialogs.path, h), HistoryFileResult::kOk);
  window->OnCommand(kCmdTrendOpen);
  ASSERT_TRUE(TakeBoxes().empty());
  CEditListCtrl* list = p.sampleList();
  auto rows = [list] {
    std::vector<QStringList> out;
    for (int r = 0; r < list->rowCount(); ++r)
      out.push_back({list->CellText(r, 0), list->CellText(r, 1), list->CellText(r, 2)});
    return out;
  };
  const auto read = rows();
  ASSERT_EQ(read.size(), 120u);
  window->OnCommand(kCmdTrendList);
  window->OnCommand(kCmdTrendList);  // listed afresh, unsorted
  list->SortByColumn(0, 0);
  EXPECT_EQ(rows(), read);
}

// A file of several days: newest first means the last day's samples on top, not every
// day's 23:59 together.
TEST_F(TrendPageTest, ReadListOfSeveralDaysIsNewestFirstByDateAndTime) {
  MakeLine();
  CTrendPage& p = OpenTrend();
  FileDialogAnswers dialogs;
  TrendHistory h;
  h.pvUnit = QStringLiteral("℃");
  const std::uint32_t lateOnDay1 =
      static_cast<std::uint32_t>(QDateTime(QDate(2026, 3, 1), QTime(23, 59, 0)).toSecsSinceEpoch());
  for (int day = 0; day < 3; ++day) {
    h.pv.push_back({100.0 + day, lateOnDay1 + 86400u * day});         // 23:59:00
    h.pv.push_back({200.0 + day, lateOnDay1 + 86400u * day + 120u});  // 00:01:00 next day
  }
  dialogs.path = files.filePath(QStringLiteral("days.tdd"));
  ASSERT_EQ(SaveHistoryFile(dialogs.path, h), HistoryFileResult::kOk);
  window->OnCommand(kCmdTrendOpen);
  ASSERT_TRUE(TakeBoxes().empty());
  CEditListCtrl* list = p.sampleList();
  QStringList values;
  for (int r = 0; r < list->rowCount(); ++r) values << list->CellText(r, 1);
  EXPECT_EQ(values,
            (QStringList{"202.000", "102.000", "201.000", "101.000", "200.000", "100.000"}));
}

TEST_F(TrendPageTest, ReadingAFileCutInThePercentBlockKeepsWhatWasRead) {
  MakeLine();
  CTrendPage& p = OpenTrend();
  FileDialogAnswers dialogs;
  TrendHistory h;
  h.pvLow = 0;
  h.pvHigh = 400;
  h.pvUnit = QStringLiteral("°F");
  h.pv = Ramp(10, 20, 0.5, kEpoch);
  h.current = Ramp(10, 4, 1, kEpoch);
  h.percent = Ramp(10, 0, 10, kEpoch);
  dialogs.path = files.filePath(QStringLiteral("cut.tdd"));
  ASSERT_EQ(SaveHistoryFile(dialogs.path, h), HistoryFileResult::kOk);
  QFile::resize(dialogs.path, QFileInfo(dialogs.path).size() - 12 * 6 - 5);
  window->OnCommand(kCmdTrendOpen);
  const auto shown = TakeBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, LangText("strFileError"));
  EXPECT_EQ(shown[0].second, MsgIcon::Warning);
  EXPECT_EQ(p.pvSeries().size(), 10u);
  EXPECT_EQ(p.currentSeries().size(), 10u);
  EXPECT_EQ(p.percentSeries().size(), 3u) << "the complete records before the cut";
  EXPECT_EQ(p.pvUnit(), QStringLiteral("°F"));
  EXPECT_FALSE(p.listShown()) << "a failed read updates neither the list nor the curves";

  // Not a history file at all: "PV Curve" in the wrong case leaves everything empty.
  QByteArray bytes = Contents(files.filePath(QStringLiteral("cut.tdd")));
  bytes.replace("PV Curve", "pv curve");
  QFile f(dialogs.path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
  f.close();
  window->OnCommand(kCmdTrendOpen);
  EXPECT_EQ(TakeBoxes().size(), 1u);
  EXPECT_TRUE(p.pvSeries().empty());
  EXPECT_TRUE(p.currentSeries().empty());
  EXPECT_TRUE(p.percentSeries().empty());
  EXPECT_EQ(p.pvUnit(), QStringLiteral("°F")) << "range and unit not reached";

  // A count far beyond the file's length is a file error at once, nothing allocated for it.
  bytes = Contents(files.filePath(QStringLiteral("cut.tdd")));
  bytes.replace("pv curve", "PV Curve");
  // "Curve", 1, "PV Curve", the range, then the unit text: the PV count follows.
  const qsizetype countAt = 36 + HistoryTextBytes(QStringLiteral("°F")).size();
  ASSERT_EQ(bytes.mid(countAt, 4), QByteArray("\x0A\0\0\0", 4)) << "the PV count of 10";
  bytes.replace(countAt, 4, QByteArray("\xFF\xFF\xFF\x7F", 4));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
  f.close();
  window->OnCommand(kCmdTrendOpen);
  const auto huge = TakeBoxes();
  ASSERT_EQ(huge.size(), 1u);
  EXPECT_EQ(huge[0].first, LangText("strFileError"));
  EXPECT_LE(p.pvSeries().size(), 30u) << "at most the records the file holds";
  EXPECT_TRUE(p.currentSeries().empty());
}

// Off the scale is not an alarm: the meter says which end the value passed, and
// "Alarm!" only when the device reports one.
TEST_F(TrendPageTest, MeterAlarmComesFromTheDeviceNotFromTheScale) {
  struct Case {
    const char* what;
    double celsius;
    std::uint8_t status;
    const char* note;  // language key; nullptr: nothing above the readout
  };
  const Case cases[] = {
      {"in range", 45.0, 0, nullptr},
      {"just under the range", -0.8, 0, "strMeterUnder"},
      {"over the range", 102.0, 0, "strMeterOver"},
      {"PV out of limits", 45.0, hart::kPrimaryVariableOutOfLimits, "strMeterAlarm"},
      {"malfunction", 45.0, hart::kFieldDeviceMalfunction, "strMeterAlarm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quillonsim::DeviceConfig device = Steady();
    device.processCelsius = c.celsius;
    quillonsim::LineFaults faults;
    if (c.status) {
      faults.status.kind = quillonsim::FaultWhen::Kind::kAll;
      faults.statusBits = c.status;
    }
    MakeLine({device}, faults);
    CTrendPage& p = OpenTrend();
    window->OnCommand(kCmdTrendAll);
    ASSERT_TRUE(loop.AdvanceUntil([&] { return p.percentSeries().size() >= 1; }, 60000));
    EXPECT_EQ(p.meter()->readoutNote(), c.note ? LangText(c.note) : QString());
    window->OnCommand(kCmdStop);
    TakeBoxes();
    window.reset();
    session.runner().Reset();
  }
}

// The PV chart shows its unit in Chinese too: "℃" was drawn in a face without it, as
// nothing.
TEST_F(TrendPageTest, PvChartDrawsItsCelsiusUnitInChinese) {
  StoreSetting("Language", QStringLiteral("Simple Chinese"));
  trendhooks::SetDegreeCelsiusText([] { return QString::fromStdString(DegreeCelsiusText()); });
  MakeLine();
  CTrendPage& p = OpenTrend();
  ASSERT_EQ(p.pvCurve()->unit(), QStringLiteral("℃"));
  QImage img;
  p.pvCurve()->Render(img);
  // The unit's corner, above the first value label: some dark ink on the light gradient.
  int ink = 0;
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 24; ++x) ink += qGray(img.pixel(x, y)) < 128 ? 1 : 0;
  EXPECT_GT(ink, 5);
  trendhooks::SetDegreeCelsiusText(nullptr);
}

// The sample list's Time and Unit columns hold their texts and headings in either
// language; a larger (maximized) window gives the charts the room.
TEST_F(TrendPageTest, ListColumnsHoldTheirTextsAndAWiderWindowGrowsTheCharts) {
  for (const QString language : {QStringLiteral("English"), QStringLiteral("Simple Chinese")}) {
    SCOPED_TRACE(language.toStdString());
    window.reset();
    StoreSetting("Language", language);
    MakeLine();
    CTrendPage& p = OpenTrend();
    window->OnCommand(kCmdTrendAll);
    ASSERT_TRUE(loop.AdvanceUntil([&] { return p.percentSeries().size() >= 2; }, 60000));
    window->OnCommand(kCmdStop);
    window->OnCommand(kCmdTrendList);
    CEditListCtrl* list = p.sampleList();
    ASSERT_GT(list->rowCount(), 0);
    QHeaderView* header = list->header();
    for (int column : {0, 1, 2}) {
      const QString heading = list->model()->headerData(column, Qt::Horizontal).toString();
      EXPECT_GE(header->sectionSize(column),
                header->fontMetrics().horizontalAdvance(heading) + 8)
          << heading.toStdString();
      for (int row = 0; row < list->rowCount(); ++row)
        EXPECT_GE(header->sectionSize(column),
                  list->fontMetrics().horizontalAdvance(list->CellText(row, column)) + 8)
            << list->CellText(row, column).toStdString();
    }
    EXPECT_LE(header->length(), list->viewport()->width()) << "no column cut at the edge";

    const QSize chart = p.pvCurve()->size();
    window->resize(window->width() + 400, window->height() + 300);
    QApplication::processEvents();
    EXPECT_GE(p.pvCurve()->width(), chart.width() + 150);
    EXPECT_GE(p.pvCurve()->height(), chart.height() + 100);
    EXPECT_EQ(window->progress()->geometry().top(),
              window->tabs()->geometry().bottom() + 9) << "the progress bar stays under the tabs";
  }
}

TEST_F(TrendPageTest, FilesThatCannotBeOpenedOrCreatedNameTheirPath) {
  MakeLine();
  OpenTrend();
  FileDialogAnswers dialogs;
  struct Case {
    int command;
    QString path;
    const char* suffix;
  };
  const Case cases[] = {
      {kCmdTrendOpen, files.filePath(QStringLiteral("missing.tdd")), "strTddCannotOpen"},
      {kCmdTrendSave, files.filePath(QStringLiteral("no/dir/new.tdd")), "strTddCannotCreate"}};
  for (const Case& c : cases) {
    dialogs.path = c.path;
    window->OnCommand(c.command);
    const auto shown = TakeBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, LangTextOr(c.suffix, "", QDir::toNativeSeparators(c.path)));
    EXPECT_TRUE(shown[0].first.startsWith(QDir::toNativeSeparators(c.path) + QLatin1Char(':')));
    EXPECT_EQ(shown[0].second, MsgIcon::Warning);
  }
}

TEST_F(TrendPageTest, FailedSaveKeepsTheOldFileAndReportsIt) {
  MakeLine();
  CTrendPage& p = OpenTrend();
  FileDialogAnswers dialogs;
  dialogs.path = files.filePath(QStringLiteral("keep.tdd"));
  window->OnCommand(kCmdTrendAll);
  ASSERT_TRUE(loop.AdvanceUntil([&] { return p.percentSeries().size() >= 2; }, 60000));
  window->OnCommand(kCmdStop);
  window->OnCommand(kCmdTrendSave);
  const QByteArray before = Contents(dialogs.path);
  ASSERT_FALSE(before.isEmpty());

  // More samples than the disk takes: it "fills up" after 4 KiB.
  window->OnCommand(kCmdTrendAll);
  ASSERT_TRUE(loop.AdvanceUntil([&] { return p.percentSeries().size() >= 150; }, 2000000));
  window->OnCommand(kCmdStop);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  window->OnCommand(kCmdTrendSave);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  const auto shown = TakeBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, LangText("strFileError"));
  EXPECT_EQ(shown[0].second, MsgIcon::Warning);
  EXPECT_EQ(Contents(dialogs.path), before);
  EXPECT_EQ(QDir(files.path()).entryList(QDir::Files), QStringList{"keep.tdd"});
}

TEST_F(TrendPageTest, FilesWaitForTheRunningBatch) {
  MakeLine();
  CTrendPage& p = OpenTrend();
  FileDialogAnswers dialogs;
  dialogs.path = files.filePath(QStringLiteral("x.tdd"));
  window->OnCommand(kCmdTrendAll);
  for (const int command : {int(kCmdTrendOpen), int(kCmdTrendSave)}) {
    window->OnCommand(command);
    const auto shown = TakeBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, LangText("strBusy"));
  }
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_EQ(p.state(), State::BatchRunning);
}

}  // namespace
