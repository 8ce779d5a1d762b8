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

  // Written out and read back: the same history, and the same bytes the second time. A
  // unit whose bytes are not GBK text comes back as the text they were read as.
  const QByteArray once = Write(h);
  TrendHistory back;
  FUZZ_CHECK(Read(once, back));
  if (HistoryTextKeeps(h.pvUnit)) {
    FUZZ_CHECK(SameHistory(h, back));
  } else {
    back.pvUnit = h.pvUnit;
    FUZZ_CHECK(SameHistory(h, back));
  }
  TrendHistory again;
  FUZZ_CHECK(Read(once, again));
  FUZZ_CHECK(Write(again) == once);
  return 0;
}
