#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <limits>
#include <thread>

#include "../fuzz/history/FuzzCheck.h"
#include "HistoryFile.h"

namespace {

QByteArray Write(const TrendHistory& h) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(WriteHistory(buffer, h));
  return bytes;
}

bool Read(const QByteArray& bytes, TrendHistory& h) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  return ReadHistory(buffer, h);
}

TrendSeries Ramp(int n, double start, std::uint32_t t0) {
  TrendSeries s;
  for (int i = 0; i < n; ++i)
    s.push_back({start + i * 0.1, t0 + static_cast<std::uint32_t>(2 * i)});
  return s;
}

bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(HistoryFile, EmptyFileIs78BytesWithItsFieldsInPlace) {
  TrendHistory h;
  h.pvLow = -50;
  h.pvHigh = 150;
  h.pvUnit = QStringLiteral("℃");
  const QByteArray bytes = Write(h);
  ASSERT_EQ(bytes.size(), 78);
  EXPECT_EQ(bytes.left(6), QByteArray("\x05"
                                      "Curve"));
  EXPECT_EQ(bytes.mid(6, 4), QByteArray("\x01\x00\x00\x00", 4));
  EXPECT_EQ(bytes.mid(10, 9), QByteArray("\x08"
                                         "PV Curve"));
  EXPECT_EQ(bytes.mid(35, 3), QByteArray("\x02\xA1\xE6"));  // the unit in GBK
  EXPECT_EQ(bytes.mid(38, 4), QByteArray(4, '\0'));         // no PV samples
  EXPECT_EQ(bytes.mid(42, 14), QByteArray("\x0D"
                                          "Current Curve"));

  TrendHistory back;
  back.pv = Ramp(3, 0, 0);
  ASSERT_TRUE(Read(bytes, back));
  EXPECT_TRUE(back.pv.empty() && back.current.empty() && back.percent.empty());
  EXPECT_EQ(back.pvLow, -50);
  EXPECT_EQ(back.pvHigh, 150);
  EXPECT_EQ(back.pvUnit, QStringLiteral("℃"));
}

TEST(HistoryFile, RoundTripKeepsEveryBitAndTheRecordingOrder) {
  TrendHistory h;
  h.pvUnit = QStringLiteral("°C");
  h.pv = {{0.1, 1700000000},
          {-0.0, 1700000002},
          {std::numeric_limits<double>::denorm_min(), 1700000004},
          {std::numeric_limits<double>::quiet_NaN(), 1700000006},
          {-273.15, 0xFFFFFFFFu}};
  h.current = Ramp(1000, 4.0, 1700000000);
  h.percent = Ramp(7, 0.0, 1700000000);
  const QByteArray bytes = Write(h);
  EXPECT_EQ(bytes.size(), 78 + 12 * (5 + 1000 + 7));
  // Newest first on disk.
  EXPECT_EQ(bytes.mid(42, 12).right(4), QByteArray("\xFF\xFF\xFF\xFF", 4));

  TrendHistory back;
  ASSERT_TRUE(Read(bytes, back));
  EXPECT_EQ(back.pvUnit, QStringLiteral("°C"));
  for (const auto& [a, b] :
       {std::pair{&h.pv, &back.pv}, {&h.current, &back.current}, {&h.percent, &back.percent}}) {
    ASSERT_EQ(a->size(), b->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
      EXPECT_TRUE(SameBits((*a)[i].value, (*b)[i].value)) << i;
      EXPECT_EQ((*a)[i].time, (*b)[i].time) << i;
    }
  }
}

TEST(HistoryFile, TextsInTheWindowsCodePage) {
  const std::pair<QString, QByteArray> cases[] = {
      {QStringLiteral("℃"), QByteArray("\xA1\xE6")},
      {QStringLiteral("°C"), QByteArray("\xB0\x43")},
      {QStringLiteral("mA"), QByteArray("mA")},
      {QStringLiteral("温度°C"), QByteArray("\xCE\xC2\xB6\xC8\xB0\x43")},
      {QString(), QByteArray()},
  };
  for (const auto& [text, bytes] : cases) {
    EXPECT_EQ(HistoryTextBytes(text), bytes) << text.toStdString();
    EXPECT_EQ(HistoryTextFromBytes(bytes), text) << text.toStdString();
  }
}

TEST(HistoryFile, LongTextPrefixes) {
  const std::pair<int, QByteArray> cases[] = {
      {254, QByteArray("\xFE")},
      {255, QByteArray("\xFF\xFF\x00", 3)},
      {300, QByteArray("\xFF\x2C\x01")},
      {65533, QByteArray("\xFF\xFD\xFF")},
      {65534, QByteArray("\xFF\xFF\xFF\xFE\xFF\x00\x00", 7)},
      {70000, QByteArray("\xFF\xFF\xFF\x70\x11\x01\x00", 7)},
  };
  for (const auto& [length, prefix] : cases) {
    TrendHistory h;
    h.pvUnit = QString(length, QLatin1Char('u'));
    const QByteArray bytes = Write(h);
    EXPECT_EQ(bytes.mid(35, prefix.size()), prefix) << length;
    TrendHistory back;
    ASSERT_TRUE(Read(bytes, back)) << length;
    EXPECT_EQ(back.pvUnit.size(), length);
  }
}

// A file is taken only when writing it again gives the same bytes: a length in a longer
// form than needed, or a unit the code page does not spell, is refused.
TEST(HistoryFile, OnlyWhatIsWrittenBackByteForByteIsRead) {
  TrendHistory h;
  h.pvUnit = QStringLiteral("℃");
  h.pv = Ramp(2, 1, 100);
  const QByteArray good = Write(h);
  const qsizetype unitAt = 35;
  ASSERT_EQ(good.mid(unitAt, 3), QByteArray("\x02\xA1\xE6"));
  struct Case {
    const char* what;
    qsizetype at, length;
    QByteArray with;
  };
  const Case cases[] = {
      {"\"Curve\" with a two-byte length", 0, 1, QByteArray("\xFF\x05\x00", 3)},
      {"\"PV Curve\" with a four-byte length", 10, 1,
       QByteArray("\xFF\xFF\xFF\x08\x00\x00\x00", 7)},
      {"the unit with a two-byte length", unitAt, 1, QByteArray("\xFF\x02\x00", 3)},
      {"the unit with a four-byte length", unitAt, 1,
       QByteArray("\xFF\xFF\xFF\x02\x00\x00\x00", 7)},
      {"a lone lead byte", unitAt, 3, QByteArray("\x01\xA1", 2)},
      {"a lead byte before an ASCII letter", unitAt, 3, QByteArray("\x02\x81\x20", 3)},
      {"a lead byte at the end of a longer unit", unitAt, 3, QByteArray("\x03\xA1\xE6\xB0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QByteArray bytes = good;
    bytes.replace(c.at, c.length, c.with);
    TrendHistory back;
    EXPECT_FALSE(Read(bytes, back));
    EXPECT_TRUE(back.pvUnit.isEmpty()) << back.pvUnit.toStdString();
  }
  // The long forms are read where the length needs them, and written back the same.
  TrendHistory wide;
  wide.pvUnit = QString(300, QLatin1Char('u'));
  const QByteArray wideBytes = Write(wide);
  TrendHistory back;
  ASSERT_TRUE(Read(wideBytes, back));
  EXPECT_EQ(Write(back), wideBytes);
  ASSERT_TRUE(Read(good, back));
  EXPECT_EQ(Write(back), good);
}

// Through a pipe the reader cannot ask how much is left: what has arrived so far is not
// the rest of the file.
TEST(HistoryFile, ReadsThroughAPipeInAnyPieces) {
  TrendHistory h;
  h.pvUnit = QString(300, QLatin1Char('u'));
  h.pv = Ramp(70000, 1, 100);
  h.current = Ramp(5, 4, 100);
  const QByteArray bytes = Write(h);
  for (qint64 piece : {1, 7, 4096, 1 << 20}) {
    SCOPED_TRACE(piece);
    PipeDevice pipe(bytes, piece);
    TrendHistory back;
    ASSERT_TRUE(ReadHistory(pipe, back));
    EXPECT_EQ(Write(back), bytes);
  }
  // A count no pipe can fill: the records that came, and nothing large set aside.
  QByteArray lying = Write(TrendHistory{0, 1, QString(), Ramp(4, 1, 100), {}, {}});
  lying.replace(36, 4, QByteArray("\xFF\xFF\xFF\x7F", 4));
  PipeDevice pipe(lying, 5);
  TrendHistory probe;
  EXPECT_FALSE(ReadHistory(pipe, probe));
  EXPECT_EQ(probe.pv.size(), 7u);
  EXPECT_LE(probe.pv.capacity(), 16u);
  PipeDevice longText(QByteArray("\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 7), 3);
  EXPECT_FALSE(ReadHistory(longText, probe));
}

TEST(HistoryFile, RejectsWhatIsNotAHistoryAndKeepsWhatWasRead) {
  TrendHistory h;
  h.pvUnit = "mV";
  h.pvLow = 1;
  h.pvHigh = 2;
  h.pv = Ramp(10, 1, 100);
  h.current = Ramp(20, 4, 100);
  h.percent = Ramp(30, 0, 100);
  const QByteArray good = Write(h);

  TrendHistory back;
  back.pv = Ramp(5, 0, 0);
  QByteArray wrongCase = good;
  wrongCase.replace(11, 8, "pv curve");
  EXPECT_FALSE(Read(wrongCase, back));
  EXPECT_TRUE(back.pv.empty() && back.current.empty() && back.percent.empty());
  EXPECT_FALSE(Read(QByteArray("not a trend file at all"), back));
  EXPECT_FALSE(Read(QByteArray(), back));

  // Cut inside the percent block, after its 12th record and half of the 13th.
  const int percentStart = good.size() - 30 * 12;
  EXPECT_FALSE(Read(good.left(percentStart + 12 * 12 + 6), back));
  EXPECT_EQ(back.pv.size(), 10u);
  EXPECT_EQ(back.current.size(), 20u);
  ASSERT_EQ(back.percent.size(), 12u);
  // The file lists the newest first: what survives is the newest twelve, oldest first.
  EXPECT_EQ(back.percent.front().time, h.percent[18].time);
  EXPECT_EQ(back.percent.back().time, h.percent[29].time);
  EXPECT_EQ(back.pvUnit, "mV");
  EXPECT_EQ(back.pvHigh, 2);

  // Wrong name of the current block.
  QByteArray wrongBlock = good;
  wrongBlock.replace(good.indexOf("Current Curve"), 13, "Currant Curve");
  EXPECT_FALSE(Read(wrongBlock, back));
  EXPECT_EQ(back.pv.size(), 10u);
  EXPECT_TRUE(back.current.empty());
}

TEST(HistoryFile, CountsAreNotTrusted) {
  TrendHistory h;
  h.pv = Ramp(4, 1, 100);
  QByteArray bytes = Write(h);
  // A PV count of 2^31 - 1 over a file that holds four records.
  // The unit is empty: its text is the one byte at 35, the count follows at 36.
  ASSERT_EQ(bytes.mid(36, 4), QByteArray("\x04\x00\x00\x00", 4));
  bytes.replace(36, 4, QByteArray("\xFF\xFF\xFF\x7F", 4));
  TrendHistory probe;
  EXPECT_FALSE(Read(bytes, probe));
  // It reads on to the end of the stream: the four records and 36 bytes of what followed.
  EXPECT_EQ(probe.pv.size(), 7u);
  EXPECT_LE(probe.pv.capacity(), 16u) << "nothing large is allocated for a lying count";

  // A text length beyond the end of the stream fails before allocating it.
  QByteArray longText("\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 7);
  EXPECT_FALSE(Read(longText, probe));
}

// Counts are unsigned on disk. A count of 2^31 or more once passed for "no samples" and
// the read went on to succeed with the records after it dropped.
TEST(HistoryFile, HighCountsAndTrailingBytesAreFileErrors) {
  TrendHistory h;
  h.pv = Ramp(3, 1, 100);
  h.percent = Ramp(5, 0, 200);
  const QByteArray good = Write(h);
  const qsizetype percentCount = good.size() - 5 * 12 - 4;
  ASSERT_EQ(good.mid(percentCount, 4), QByteArray("\x05\x00\x00\x00", 4));
  for (const char* count : {"\x00\x00\x00\x80", "\xF6\xFF\xFF\xFF", "\x06\x00\x00\x00"}) {
    QByteArray bytes = good;
    bytes.replace(percentCount, 4, QByteArray(count, 4));
    TrendHistory back;
    EXPECT_FALSE(Read(bytes, back)) << QByteArray(count, 4).toHex().constData();
    // The records that are there stay, as with any file cut short.
    ASSERT_EQ(back.percent.size(), 5u);
    EXPECT_EQ(back.percent.back().time, h.percent.back().time);
    EXPECT_EQ(back.pv.size(), 3u);
  }
  // A PV count of 2^32 - 1 over a short file: the same, and nothing large is allocated.
  QByteArray bytes = good;
  bytes.replace(36, 4, QByteArray("\xFF\xFF\xFF\xFF", 4));
  TrendHistory back;
  EXPECT_FALSE(Read(bytes, back));
  EXPECT_LE(back.pv.capacity(), good.size() / 12u);

  for (const QByteArray& tail : {QByteArray(1, '\0'), QByteArray("\x05Curve"), good}) {
    TrendHistory more;
    EXPECT_FALSE(Read(good + tail, more)) << tail.size();
    EXPECT_EQ(more.percent.size(), 5u) << "what was read stays";
  }
  TrendHistory exact;
  EXPECT_TRUE(Read(good, exact));
}

class HistoryOnDisk : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString Path(const char* name) const { return dir.filePath(name); }
  static QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

TEST_F(HistoryOnDisk, SaveAndLoad) {
  TrendHistory h;
  h.pvUnit = QStringLiteral("℃");
  h.pv = Ramp(100, 20, 1700000000);
  ASSERT_EQ(SaveHistoryFile(Path("a.tdd"), h), HistoryFileResult::kOk);
  EXPECT_EQ(QFile(Path("a.tdd")).size(), 78 + 1200);
  TrendHistory back;
  EXPECT_EQ(LoadHistoryFile(Path("a.tdd"), back), HistoryFileResult::kOk);
  EXPECT_EQ(back.pv.size(), 100u);
  EXPECT_EQ(LoadHistoryFile(Path("missing.tdd"), back), HistoryFileResult::kCannotOpen);
  EXPECT_EQ(SaveHistoryFile(Path("no/such/dir/a.tdd"), h), HistoryFileResult::kCannotOpen);
}

TEST_F(HistoryOnDisk, LoadsThroughANamedPipe) {
  TrendHistory h;
  h.pvUnit = QStringLiteral("℃");
  h.pv = Ramp(5000, 20, 1700000000);
  const QString fifo = Path("trend.pipe");
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const QByteArray bytes = Write(h);
  std::thread writer([&] {
    QFile out(fifo);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    for (qsizetype at = 0; at < bytes.size(); at += 1000) {
      out.write(bytes.mid(at, 1000));
      out.flush();
    }
  });
  TrendHistory back;
  EXPECT_EQ(LoadHistoryFile(fifo, back), HistoryFileResult::kOk);
  writer.join();
  EXPECT_EQ(Write(back), bytes);
}

TEST_F(HistoryOnDisk, FailedSaveLeavesTheOldFileIntact) {
  TrendHistory old;
  old.pv = Ramp(10, 1, 100);
  ASSERT_EQ(SaveHistoryFile(Path("keep.tdd"), old), HistoryFileResult::kOk);
  const QByteArray before = Contents(Path("keep.tdd"));

  // The disk "fills up" after 4 KiB: the new file cannot be written whole, whether the
  // records go out in one large write or stay in the buffer until the last flush.
  TrendHistory oneLargeWrite;
  oneLargeWrite.pv = Ramp(5000, 1, 100);
  TrendHistory buffered;
  buffered.pv = buffered.current = buffered.percent = Ramp(150, 1, 100);
  for (const TrendHistory* big : {&oneLargeWrite, &buffered}) {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const HistoryFileResult result = SaveHistoryFile(Path("keep.tdd"), *big);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result, HistoryFileResult::kFileError);
    EXPECT_EQ(Contents(Path("keep.tdd")), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.tdd"})
        << "no temporary left";
  }
}

}  // namespace

namespace {

void Age(const QString& path, int seconds) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-seconds),
                            QFileDevice::FileModificationTime));
}

void Put(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

}  // namespace

// A save killed between writing its temporary file and renaming it leaves
// "NAME.tdd.XXXXXX" behind; the next save of that file removes such leftovers, and
// nothing else.
TEST_F(HistoryOnDisk, NextSaveRemovesOrphansOfEarlierSaves) {
  TrendHistory h;
  h.pv = Ramp(10, 1, 100);
  const QByteArray history = Write(h);
  const QString orphans[] = {"week.tdd.GNoNNu", "week.tdd.mTDfeS"};
  for (const QString& name : orphans) {
    Put(Path(qPrintable(name)), history);
    Age(Path(qPrintable(name)), 3600);
  }
  struct Kept {
    const char* name;
    QByteArray bytes;
    int age;
  };
  const Kept kept[] = {
      {"week.tdd.backup", history, 3600},   // a user's copy
      {"week.tdd.BACKUP", history, 3600},
      {"week.tdd.Backup", history, 3600},
      {"week.tdd.AbCdE1", history, 3600},   // not six letters
      {"week.tdd.AbCdEfG", history, 3600},  // seven
      {"week.tdd.AbCdEf", history, 5},      // another save may still be writing it
      {"week.tdd.XyZwVu", QByteArray("notes about the week\n"), 3600},  // not a history
      {"other.tdd.AbCdEf", history, 3600},  // another file's
  };
  for (const Kept& k : kept) {
    Put(Path(k.name), k.bytes);
    Age(Path(k.name), k.age);
  }
  ASSERT_EQ(SaveHistoryFile(Path("week.tdd"), h), HistoryFileResult::kOk);
  QStringList expected{"week.tdd"};
  for (const Kept& k : kept) expected << k.name;
  expected.sort();
  QStringList present = QDir(dir.path()).entryList(QDir::Files);
  present.sort();
  EXPECT_EQ(present, expected);
  EXPECT_EQ(Contents(Path("week.tdd")), history);
}
