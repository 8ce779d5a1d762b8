// The CSV import on any text, fed in two pieces split where the input says. What it
// accepts must export, import again and export to the same text, and must go into a
// trend file and come back out as the same history.
#include <QBuffer>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "HistoryCsv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses where the text is cut in two; the rest is the text.
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);

  TrendHistory whole;
  std::string wholeError;
  const bool ok = HistoryFromCsv(text, whole, wholeError);

  TrendHistory pieces;
  HistoryCsvReader reader(pieces);
  bool piecesOk = reader.Feed(text.data(), cut);
  piecesOk = reader.Feed(text.data() + cut, text.size() - cut) && piecesOk;
  piecesOk = reader.Finish() && piecesOk;
  FUZZ_CHECK(piecesOk == ok);
  FUZZ_CHECK(reader.error() == wholeError);
  FUZZ_CHECK(ok == wholeError.empty());
  if (!ok) return 0;
  FUZZ_CHECK(SameHistory(whole, pieces));

  const std::string once = HistoryToCsv(whole);
  TrendHistory back;
  std::string error;
  FUZZ_CHECK(HistoryFromCsv(once, back, error));
  FUZZ_CHECK(SameHistory(whole, back));
  FUZZ_CHECK(HistoryToCsv(back) == once);

  // Import writes the trend file: it must hold exactly what was read.
  QByteArray bytes;
  QBuffer out(&bytes);
  out.open(QIODevice::WriteOnly);
  FUZZ_CHECK(WriteHistory(out, whole));
  out.close();
  QBuffer in(&bytes);
  in.open(QIODevice::ReadOnly);
  TrendHistory file;
  FUZZ_CHECK(ReadHistory(in, file));
  FUZZ_CHECK(SameHistory(whole, file));
  return 0;
}
