// quillon-cli --trace and --trace-file against the simulator's program over a
// pseudo-terminal: every frame of the session, as readable lines or JSON lines.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <sstream>

#include "CliProcess.h"

namespace {

using clitest::Cli;
using clitest::Outcome;
using clitest::ReadFile;
using clitest::Sim;
using clitest::TempDir;

// getline drops the empty piece after a final newline, so "a\nb\n" gives two lines, not three.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(CliTrace, GetTracesThreeRequestsAndThreeAnswersOnStandardError) {
  Sim sim({"--no-delay", "--steady"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  const Outcome r = cli({"--trace", "--port", sim.path(), "get"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.err);
  // Exactly six lines: with --trace, standard error holds the frames of the three exchanges and
  // nothing else.
  ASSERT_EQ(lines.size(), 6u) << r.err;
  const char* expected[] = {" TX 0 ", " RX 0 ", " TX 1 ", " RX 1 ", " TX 2 ", " RX 2 "};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
  // The first request's line shows the attempt number and the tx and rx times before the frame
  // bytes.
  EXPECT_NE(lines[0].find("attempt 1 | tx 150 ms, rx 500 ms | [10 FF] 02 80 00 00 82"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[3].find("RC 0 Success; status: OK"), std::string::npos) << lines[3];
  EXPECT_EQ(r.out.find(" TX "), std::string::npos);  // standard output keeps the values alone
}

TEST(CliTrace, RecordWritesOneJsonObjectALineToTheTraceFile) {
  Sim sim({"--no-delay"});
  ASSERT_FALSE(sim.path().empty());
  Cli cli;
  TempDir dir;
  const Outcome r = cli({"--json", "--trace-file", dir / "trace.jsonl", "--port", sim.path(),
                         "record", "--period", "1", "--count", "2", "--out", dir / "loop.tdd"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The frames go to the file, so standard error stays empty.
  EXPECT_TRUE(r.err.empty()) << r.err;
  const auto lines = Lines(ReadFile(dir / "trace.jsonl"));
  ASSERT_GE(lines.size(), 4u);
  // A request without an accepted answer would leave sent above answers.
  int sent = 0, answers = 0;
  for (const std::string& line : lines) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
    // Each line must be a complete JSON object, with the frame bytes as a string and the command
    // as a number.
    ASSERT_TRUE(doc.isObject()) << line;
    const QJsonObject o = doc.object();
    const QString dir = o.value("direction").toString();
    if (dir == "TX") ++sent;
    if (dir == "RX" && o.value("result").toString() == "accepted") ++answers;
    EXPECT_TRUE(o.value("bytes").isString());
    EXPECT_TRUE(o.value("command").isDouble());
  }
  EXPECT_EQ(sent, answers);
}

TEST(CliTrace, TraceFileThatCannotBeWrittenEndsWithStatus4) {
  Cli cli;
  // The trace file's folder does not exist; the run ends with status 4 and mentions the trace in
  // its error.
  const Outcome r = cli({"--trace-file", "/nonexistent/dir/trace.txt", "--port", "/dev/null", "get"});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("trace"), std::string::npos) << r.err;
}

}  // namespace
