// Recording never waits for the database: a write's changes go into the queue file
// beside the history and reach the database on the writer thread, in order and once.
// A server that stops answering after the connection was made (a proxy that stops
// forwarding) and a table another session holds end within the statement limit; what
// could not go waits in the queue, survives the program, and goes when it can.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "Backends.h"
#include "ChangeRecorder.h"
#include "CliProcess.h"
#include "HistoryQueue.h"
#include "PgCluster.h"
#include "TcpProxy.h"

using namespace records;
using recordstest::BackendTest;
using recordstest::Server;

namespace {

constexpr int kLimit = CHistoryWriter::kRecordLimitMs;

hart::WriteReport TagWrite(const std::string& from, const std::string& to) {
  hart::WriteReport r;
  r.command = 18;
  r.result = CommandResult::kOk;
  r.device = {0x26, 0x2608, 0x5A0001};
  r.deviceKnown = true;
  r.tag = from;
  r.fields.push_back({"tag", from, true, to});
  return r;
}

std::vector<QString> NewValues(const DatabaseLocator& where) {
  CDeviceHistory h;
  EXPECT_TRUE(h.Open(where));
  std::vector<QString> out;
  for (const ChangeRecord& c : h.Changes({}).value) out.push_back(c.newValue);
  return out;
}

// The marks of the queue file's lines ("WWA").
QByteArray Marks(const QString& path) {
  QFile f(path);
  QByteArray marks;
  if (!f.open(QIODevice::ReadOnly)) return marks;
  while (!f.atEnd()) marks += f.readLine().left(1);
  return marks;
}

// How long a call held the caller.
template <class F>
qint64 MsOf(F f) {
  QElapsedTimer t;
  t.start();
  f();
  return t.elapsed();
}

class QueueTest : public BackendTest {};

TEST_P(QueueTest, ChangesGoThroughTheQueueInOrderAndOnce) {
  const DatabaseLocator where = Fresh();
  CChangeRecorder recorder(where);
  for (int i = 1; i <= 5; ++i)
    recorder.OnWrite(TagWrite("TT" + std::to_string(i - 1), "TT" + std::to_string(i)));
  const QueueState state = recorder.Settle(20000);
  EXPECT_EQ(state.waiting, 0) << state.why.toStdString();
  EXPECT_EQ(recorder.recordedCount(), 5);
  EXPECT_EQ(NewValues(where), (std::vector<QString>{"TT1", "TT2", "TT3", "TT4", "TT5"}));
  EXPECT_EQ(QFileInfo(QueuePath(where)).size(), 0);  // emptied once all went
}

// A record sent before without an answer may have arrived: it is not written twice.
TEST_P(QueueTest, ARecordThatMayHaveArrivedIsNotWrittenTwice) {
  const DatabaseLocator where = Fresh();
  CHistoryQueue queue(QueuePath(where));
  QueuedRecord arrived, lost;
  CDeviceHistory h;
  ASSERT_TRUE(h.Open(where));
  for (auto [record, tag] : {std::pair{&arrived, "TT7"}, std::pair{&lost, "TT8"}}) {
    ChangeRecord c;
    c.origin.time = QDateTime::fromMSecsSinceEpoch(1700000000000 + tag[2], Qt::UTC);
    c.origin.user = QStringLiteral("anna");
    c.origin.computer = QStringLiteral("bench");
    c.device = {0x26, 0x2608, 0x5A0001, QStringLiteral("TT101")};
    c.field = QStringLiteral("tag");
    c.newValue = QString::fromLatin1(tag);
    c.command = 18;
    record->changes = {c};
    ASSERT_TRUE(queue.Append(*record));
  }
  ASSERT_TRUE(h.RecordChanges(arrived.changes));  // it got there; the answer did not
  auto waiting = queue.Waiting();
  ASSERT_EQ(waiting.value.size(), 2u);
  for (const QueuedRecord& r : waiting.value) ASSERT_TRUE(queue.Mark(r.offset, 'A'));

  CChangeRecorder recorder(where);
  recorder.Start();
  EXPECT_EQ(recorder.Settle(10000).waiting, 0);
  EXPECT_EQ(NewValues(where), (std::vector<QString>{"TT7", "TT8"}));
}

RECORDS_ON_BOTH(QueueTest);

class StallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QString error;
    direct = Server().NewDatabase(QStringLiteral("stall%1").arg(recordstest::NextDatabaseNumber()),
                                  error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    CDeviceHistory made;
    ASSERT_TRUE(made.Open(direct));  // the tables, before anything stalls
    proxy = std::make_unique<recordstest::TcpProxy>(
        Server().socketPath().toStdString());
    ASSERT_GT(proxy->port(), 0);
    viaProxy = direct;
    viaProxy.host = QStringLiteral("127.0.0.1");
    viaProxy.port = proxy->port();
  }

  DatabaseLocator direct, viaProxy;
  std::unique_ptr<recordstest::TcpProxy> proxy;
};

TEST_F(StallTest, AServerThatStopsAnsweringHoldsNobodyAndGetsTheChangeLater) {
  {
    CChangeRecorder recorder(viaProxy);
    recorder.OnWrite(TagWrite("TT101", "TT201"));
    ASSERT_EQ(recorder.Settle(10000).waiting, 0) << recorder.WaitingText().toStdString();
    ASSERT_EQ(proxy->connections(), 1);

    proxy->Stall(true);
    // The window's thread and the batch are held for no more than the append.
    EXPECT_LT(MsOf([&] { recorder.OnWrite(TagWrite("TT201", "TT202")); }), 100);
    EXPECT_LT(MsOf([&] { recorder.OnWrite(TagWrite("TT202", "TT203")); }), 100);
    QElapsedTimer settling;
    settling.start();
    // The statement ends at its limit; a new connection through the stalled proxy (when
    // the second write came during the first try) at the connection's.
    const QueueState stalled = recorder.Settle(kLimit + 6000);
    EXPECT_LT(settling.elapsed(), kLimit + 4500);
    EXPECT_EQ(stalled.waiting, 2);
    EXPECT_TRUE(stalled.why.contains(QLatin1String("did not answer within 6 s")) ||
                stalled.why.contains(QLatin1String("cannot be opened")))
        << stalled.why.toStdString();
    EXPECT_TRUE(recorder.WaitingText().contains(QueuePath(viaProxy)))
        << recorder.WaitingText().toStdString();
    EXPECT_EQ(recorder.recordedCount(), 1);
    // The program ends while the server still stalls: at once, nothing lost.
    EXPECT_LT(MsOf([&] { recorder.SetLocator(viaProxy); }), 1000);
  }
  EXPECT_EQ(NewValues(direct), (std::vector<QString>{"TT201"}));
  // The first went and the file was emptied; the two others wait in it.
  EXPECT_EQ(Marks(QueuePath(viaProxy)).size(), 2);
  EXPECT_EQ(Marks(QueuePath(viaProxy)).count('D'), 0);

  proxy->Stall(false);
  CChangeRecorder next(viaProxy);  // the next program, or the next start
  next.Start();
  EXPECT_EQ(next.Settle(10000).waiting, 0) << next.WaitingText().toStdString();
  EXPECT_EQ(NewValues(direct), (std::vector<QString>{"TT201", "TT202", "TT203"}));
  EXPECT_EQ(next.WaitingText(), QString());
}

TEST_F(StallTest, TheSameRecorderSendsOnceTheServerAnswersAgain) {
  CChangeRecorder recorder(viaProxy);
  recorder.Start();
  recorder.Settle(10000);
  proxy->Stall(true);
  recorder.OnWrite(TagWrite("TT101", "TT301"));
  EXPECT_EQ(recorder.Settle(kLimit + 4000).waiting, 1);
  proxy->Stall(false);
  // The writer tries again by itself a few seconds later.
  EXPECT_EQ(recorder.Settle(CHistoryWriter::kRetry.count() * 1000 + kLimit).waiting, 0)
      << recorder.WaitingText().toStdString();
  EXPECT_EQ(NewValues(direct), (std::vector<QString>{"TT301"}));
  EXPECT_EQ(recorder.recordedCount(), 1);
}

// quillon-cli against a server that stops answering once the write's statement is on
// its way: the command ends in bounded time with the device written, says that the
// change waits and where, and the next run puts it in the database, once.
TEST_F(StallTest, TheCommandLineEndsInTimeAndTheNextRunSendsTheChange) {
  clitest::Sim sim({"--no-delay"});
  ASSERT_FALSE(sim.path().empty());
  clitest::Cli cli;
  const std::string database = viaProxy.Text().toStdString();
  proxy->StallAt("INSERT INTO changes");
  QElapsedTimer run;
  run.start();
  auto r = cli({"--database", database, "--port", sim.path(), "--json", "write-info", "--tag",
                "TT909"});
  EXPECT_LT(run.elapsed(), 2 * kLimit + 3000);
  EXPECT_EQ(r.status, 0) << r.err;  // the device took it
  EXPECT_NE(r.err.find("warning: 1 record waits for the device history"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("server-queue-"), std::string::npos) << r.err;
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
  EXPECT_EQ(o["history_waiting"].toInt(), 1) << r.out;
  EXPECT_EQ(NewValues(direct), std::vector<QString>{});

  proxy->Stall(false);
  r = cli({"--database", database, "--port", sim.path(), "info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(NewValues(direct), (std::vector<QString>{"TT909"}));
}

TEST_F(StallTest, ATableAnotherSessionHoldsEndsInTimeAndTheChangeFollows) {
  const QString name = QStringLiteral("stall-locker");
  {
    QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    locker.setHostName(direct.host);
    locker.setPort(direct.port);
    locker.setUserName(direct.user);
    locker.setDatabaseName(direct.database);
    ASSERT_TRUE(locker.open()) << locker.lastError().text().toStdString();
    QSqlQuery q(locker);
    ASSERT_TRUE(q.exec(QStringLiteral("BEGIN")));
    ASSERT_TRUE(q.exec(QStringLiteral("LOCK TABLE changes IN ACCESS EXCLUSIVE MODE")));

    CChangeRecorder recorder(direct);
    EXPECT_LT(MsOf([&] { recorder.OnWrite(TagWrite("TT101", "TT401")); }), 100);
    QElapsedTimer settling;
    settling.start();
    const QueueState held = recorder.Settle(kLimit + 4000);
    // The record's own limit, and the opening of a fresh connection (3 s at most) before it.
    EXPECT_LT(settling.elapsed(), kLimit + 3000);
    EXPECT_EQ(held.waiting, 1);
    EXPECT_TRUE(held.why.contains(QLatin1String("lock timeout"))) << held.why.toStdString();

    ASSERT_TRUE(q.exec(QStringLiteral("ROLLBACK")));
    EXPECT_EQ(recorder.Settle(CHistoryWriter::kRetry.count() * 1000 + kLimit).waiting, 0);
    locker.close();
  }
  QSqlDatabase::removeDatabase(name);
  EXPECT_EQ(NewValues(direct), (std::vector<QString>{"TT401"}));
}

}  // namespace
