// The trend history reader on any bytes. Whatever it reads must write out and read back
// as the same history, and the reader that only finds the layout (the CSV export) must
// agree with it about which files are whole and what they hold.
#include <QBuffer>
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "HistoryFile.h"

namespace {

QByteArray Write(const TrendHistory& h) {
  QByteArray bytes;
  QBuffer out(&bytes);
  out.open(QIODevice::WriteOnly);
  FUZZ_CHECK(WriteHistory(out, h));
  return bytes;
}

bool Read(const QByteArray& bytes, TrendHistory& h) {
  QBuffer in;
  in.setData(bytes);
  in.open(QIODevice::ReadOnly);
  return ReadHistory(in, h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  TrendHistory h;
  const bool ok = Read(input, h);
  // Nothing is ever read beyond what the input holds.
  FUZZ_CHECK((h.pv.size() + h.current.size() + h.percent.size()) * 12 <= size);

  // Through a pipe, in pieces of any size: the same outcome and the same history.
  PipeDevice pipe(input, size == 0 ? 1 : 1 + data[size - 1] % 64);
  TrendHistory piped;
  FUZZ_CHECK(ReadHistory(pipe, piped) == ok);
  FUZZ_CHECK(SameHistory(h, piped));

  QBuffer in;
  in.setData(input);
  in.open(QIODevice::ReadOnly);
  HistoryLayout layout;
  FUZZ_CHECK(ReadHistoryLayout(in, layout) == ok);
  if (!ok) return 0;

  // The layout hands on the same samples, oldest first.
  TrendSeries* const series[3] = {&h.pv, &h.current, &h.percent};
  for (int k = 0; k < 3; ++k) {
    TrendSeries streamed;
    FUZZ_CHECK(ForEachSampleChunk(in, layout, k, [&](const TrendSample* s, std::size_t n) {
      streamed.insert(streamed.end(), s, s + n);
      return true;
    }));
    FUZZ_CHECK(SameSeries(streamed, *series[k]));
  }
  FUZZ_CHECK(layout.pvUnit == h.pvUnit);

  // Accepted means kept exactly: written out, the same bytes as the input (the field
  // after "Curve" is passed over when reading and always written as 1), and read back,
  // the same history.
  QByteArray expected = input;
  expected.replace(6, 4, QByteArray("\x01\x00\x00\x00", 4));
  const QByteArray once = Write(h);
  FUZZ_CHECK(once == expected);
  TrendHistory back;
  FUZZ_CHECK(Read(once, back));
  FUZZ_CHECK(SameHistory(h, back));
  return 0;
}
