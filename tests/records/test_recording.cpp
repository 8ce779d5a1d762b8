// Every write that passes the runner lands in the history once, with the value the
// device gave before and the value sent, after the device answered: carried out,
// refused or unanswered. The real engine talks to the simulated transmitter on
// virtual time; the history is a real database of either kind.
#include <gtest/gtest.h>

#include <QFile>

#include "Backends.h"
#include "BatchRunner.h"
#include "ChangeRecorder.h"
#include "ChangeWatch.h"
#include "SimEngineFixture.h"

using namespace records;
using recordstest::BackendTestOn;

namespace {

class RecordingTest : public BackendTestOn<SimEngineTest> {
 protected:
  void Wire(const DatabaseLocator& where, quillonsim::LineFaults faults = {}) {
    MakeLine({Steady()}, faults);
    recorder.SetLocator(where);
    recorder.SetPlace(QStringLiteral("COM1 (/dev/pts/9)"));
    recorder.SetProgram(QStringLiteral("window"));
    recorder.SetFailureHandler([this](const QString& why) { failures << why; });
    watch.SetObserver(&recorder);
    runner.SetChangeWatch(&watch);
  }

  // The identification as read, with another tag.
  batches::Requests InfoWriteWithTag(const std::string& tag) const {
    const DeviceRecord& r = hart.record;
    return batches::InfoWrite(r.message, tag, r.descriptor, r.dateYear, r.dateMonth, r.dateDay);
  }
  // The range as read, with another upper value.
  batches::Requests RangeWriteWithUpper(float upper) const {
    const DeviceRecord& r = hart.record;
    return batches::RangeWrite(r.pvUnitText, upper, r.lowerRangeValue);
  }

  // Runs a batch to its end; true when it ran through.
  bool Batch(batches::Batch commands) {
    return Batch(batches::Requests(commands.begin(), commands.end()));
  }
  bool Batch(const batches::Requests& commands) {
    bool finished = false, ok = false;
    hart::BatchHandlers handlers;
    handlers.done = [&](const hart::BatchStep&) { finished = ok = true; };
    handlers.failed = [&](const hart::BatchStep&) { finished = true; };
    EXPECT_TRUE(runner.Start(commands, std::move(handlers)));
    EXPECT_TRUE(loop.AdvanceUntil([&] { return finished; }, 60000));
    return ok;
  }

  std::vector<ChangeRecord> Changes() {
    // The writer thread sends them; the test reads once it has.
    const QueueState sent = recorder.Settle(20000);
    EXPECT_EQ(sent.waiting, 0) << recorder.WaitingText().toStdString();
    CDeviceHistory* history = recorder.history();
    EXPECT_NE(history, nullptr) << recorder.lastStatus().error.toStdString();
    if (!history) return {};
    auto read = history->Changes({});
    EXPECT_TRUE(read) << read.status.error.toStdString();
    return read.value;
  }

  hart::CBatchRunner runner{&hart};
  hart::CChangeWatch watch;
  CChangeRecorder recorder;
  QStringList failures;
};

TEST_P(RecordingTest, EveryChangeOnceWithTheValueBeforeAndAfter) {
  Wire(Fresh());
  ASSERT_TRUE(Batch(batches::kConfigurationRead));  // reads are not changes
  ASSERT_TRUE(Batch(InfoWriteWithTag("tt202")));  // sent upper case
  ASSERT_TRUE(Batch(RangeWriteWithUpper(150.0f)));

  std::vector<ChangeRecord> changes = Changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
  const ChangeRecord& tag = changes[0];
  EXPECT_EQ(tag.field, "tag");
  EXPECT_TRUE(tag.oldKnown);
  EXPECT_EQ(tag.oldValue, "TT101");
  EXPECT_EQ(tag.newValue, "TT202");
  EXPECT_EQ(tag.command, 18);
  EXPECT_EQ(tag.outcome, ChangeOutcome::kWritten);
  EXPECT_EQ(tag.origin.place, "COM1 (/dev/pts/9)");
  EXPECT_EQ(tag.origin.program, "window");
  EXPECT_EQ(tag.device.manufacturer, 0x26);
  EXPECT_EQ(tag.device.deviceType, 0x2608);
  EXPECT_EQ(tag.device.deviceId, 0x5A0001u);
  EXPECT_EQ(tag.device.tag, "TT202");  // the device goes by its new tag
  EXPECT_EQ(changes[1].field, "upper_range_value");
  EXPECT_EQ(changes[1].oldValue, "100");
  EXPECT_EQ(changes[1].newValue, "150");
  EXPECT_EQ(changes[1].command, 35);

  // The same write again changes nothing: nothing more is kept.
  ASSERT_TRUE(Batch(RangeWriteWithUpper(150.0f)));
  EXPECT_EQ(Changes().size(), 2u);
  EXPECT_EQ(recorder.recordedCount(), 2);  // one record a write command
}

TEST_P(RecordingTest, RefusedAndUnansweredWritesAreKeptAsSuch) {
  quillonsim::LineFaults faults;
  faults.responseCodes.push_back(
      {7, {quillonsim::FaultWhen::Kind::kAll, 0, 18}});  // write protected
  faults.silent = {quillonsim::FaultWhen::Kind::kAll, 0, 34};
  Wire(Fresh(), faults);
  ASSERT_TRUE(Batch(batches::kConfigurationRead));
  EXPECT_FALSE(Batch(InfoWriteWithTag("TT202")));
  EXPECT_FALSE(Batch(batches::DampingWrite(4.0f)));
  ASSERT_TRUE(Batch(batches::kInfoRead));
  EXPECT_EQ(hart.record.tag, "TT101");  // the device kept its tag

  const std::vector<ChangeRecord> changes = Changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].field, "tag");
  EXPECT_EQ(changes[0].outcome, ChangeOutcome::kRefused);
  EXPECT_EQ(changes[0].responseCode, 7);
  EXPECT_EQ(changes[0].oldValue, "TT101");
  EXPECT_EQ(changes[0].newValue, "TT202");
  EXPECT_EQ(changes[1].field, "damping");
  EXPECT_EQ(changes[1].outcome, ChangeOutcome::kNoAnswer);
  EXPECT_EQ(changes[1].oldValue, "1");
  EXPECT_EQ(changes[1].newValue, "4");
  // Nobody knows whether the device took the damping: it is not claimed as known.
  EXPECT_EQ(watch.Known("damping"), nullptr);
  ASSERT_NE(watch.Known("tag"), nullptr);
  EXPECT_EQ(*watch.Known("tag"), "TT101");
}

// A database that refuses the record: the write stands, the change waits in the queue
// and goes once the database takes it. A file whose folder cannot even be made keeps
// no queue either: that is said as a failure.
TEST_P(RecordingTest, DatabaseThatCannotBeWrittenLeavesTheWriteDone) {
  DatabaseLocator where = Fresh();
  if (postgres()) {
    {
      CDeviceHistory made;
      ASSERT_TRUE(made.Open(where));
    }
    QString error;
    ASSERT_TRUE(Exec(where,
                     "ALTER DATABASE " + where.database + " SET default_transaction_read_only = on",
                     error))
        << error.toStdString();
  } else {
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    where.path = dir.filePath(QStringLiteral("blocker/history.sqlite"));
  }
  Wire(where);
  ASSERT_TRUE(Batch(batches::kInfoRead));
  EXPECT_TRUE(Batch(InfoWriteWithTag("TT303")));  // the write is done, not undone
  hart.record.tag.clear();
  ASSERT_TRUE(Batch(batches::kInfoRead));
  EXPECT_EQ(hart.record.tag, "TT303");
  if (postgres()) {
    const QueueState waits = recorder.Settle(20000);
    EXPECT_EQ(waits.waiting, 1);
    EXPECT_TRUE(waits.why.contains(QLatin1String("could not be recorded"))) << waits.why.toStdString();
    EXPECT_TRUE(recorder.WaitingText().startsWith(QLatin1String("1 record waits")));
    EXPECT_FALSE(recorder.lastStatus().ok());
    EXPECT_TRUE(failures.isEmpty());  // nothing lost
    QString error;
    // From another database: this one takes no statement that changes anything.
    ASSERT_TRUE(recordstest::Server().Exec(
        QStringLiteral("postgres"),
        "ALTER DATABASE " + where.database + " SET default_transaction_read_only = off", error))
        << error.toStdString();
    const std::vector<ChangeRecord> changes = Changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].newValue, "TT303");
    EXPECT_EQ(recorder.recordedCount(), 1);
    EXPECT_TRUE(recorder.lastStatus().ok());
    return;
  }
  ASSERT_EQ(failures.size(), 1);
  EXPECT_TRUE(failures[0].contains(QLatin1String("not recorded")) ||
              failures[0].contains(QLatin1String("could not be recorded")))
      << failures[0].toStdString();
  EXPECT_EQ(recorder.failedCount(), 1);
  EXPECT_FALSE(recorder.lastStatus().ok());
}

RECORDS_ON_BOTH(RecordingTest);

}  // namespace
