// listen: the values a device in burst mode publishes on the loop, taken as they pass
// without sending anything (no request goes out, the modem is never keyed).
#include <QJsonArray>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "Burst.h"
#include "Cli.h"
#include "CliTable.h"
#include "Encodings.h"

namespace cli {

namespace {
// Only sets the flag; the listening loop checks it between waits.
void StopListening(int) {
  g_interrupted = 1;
}
}  // namespace

Outcome RunListen(const std::string&, const ParsedArgs& a, const Globals& g, CSession& s,
                  Result& out) {
  // count 0 means no limit on frames; the default duration is 10 seconds.
  long seconds = 10, count = 0;
  // A value that does not parse, or is below 1, is a usage error before anything is heard.
  if (const std::string* v = a.Get("seconds"); v && (!ParseLong(*v, seconds) || seconds < 1))
    return {kUsage, "listen: --seconds takes a whole number of seconds, 1 or more"};
  if (const std::string* v = a.Get("count"); v && (!ParseLong(*v, count) || count < 1))
    return {kUsage, "listen: --count takes a number of frames, 1 or more"};
  // Every byte on the loop is handed over as the engine turns it away (nothing is
  // asked, so nothing is an answer); the frames are found here.
  std::mutex mutex;
  std::vector<std::uint8_t> heard;
  // The mutex guards heard between this hook and the loop below; the hook only appends bytes, and
  // frames are found later.
  s.hart().SetRejectHook([&](FrameReject, const std::uint8_t* bytes, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    heard.insert(heard.end(), bytes, bytes + length);
  });
  // Ctrl+C ends the listening and keeps what was heard.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = StopListening;
  sigemptyset(&action.sa_mask);
  // The previous handler is kept so that it can be restored once listening ends.
  sigaction(SIGINT, &action, &previous);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(seconds);
  QJsonArray frames;
  long taken = 0;
  std::vector<std::uint8_t> pending;
  // Listening stops on Ctrl+C, at the deadline, or once count frames are taken.
  while (g_interrupted == 0 && std::chrono::steady_clock::now() < deadline &&
         (count == 0 || taken < count)) {
    s.loop().WaitPumping(50);
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The bytes are moved to pending under the lock, so the hook is held up only for the copy.
      pending.insert(pending.end(), heard.begin(), heard.end());
      heard.clear();
    }
    hart::BurstFrame frame;
    std::size_t consumed = 0;
    // Several frames may be found in one batch of bytes; the count limit is checked again before
    // each one.
    while ((count == 0 || taken < count) &&
           hart::FindBurstFrame(pending.data(), pending.size(), frame, consumed)) {
      // Consumed bytes are dropped at once, and consumed is reset to zero so that the erase after
      // this loop does not remove them a second time.
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(consumed));
      consumed = 0;
      DeviceRecord r;
      const bool read = hart::ReadBurstFrame(frame, r);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
      // Bit 7 of the first byte selects a 5-byte address over a 1-byte one; the status index 4 +
      // at is 5 for a short frame and 9 for a long one.
      const int at = (frame.bytes[0] & 0x80) ? 5 : 1;
      QJsonObject o;
      o.insert(QStringLiteral("ms"), static_cast<qint64>(ms));
      o.insert(QStringLiteral("command"), frame.command());
      o.insert(QStringLiteral("device_status"), frame.bytes[static_cast<std::size_t>(4 + at)]);
      std::string shown;
      // Commands 1, 2 and 3 are decoded when ReadBurstFrame succeeds; any other frame is still
      // counted, with only its time, command and status.
      if (read && frame.command() == 1) {
        o.insert(QStringLiteral("pv"), JsonFloat(r.pv));
        o.insert(QStringLiteral("unit"), JsonText(r.pvUnitText));
        shown = "PV " + Fixed(r.pv, 3) + " " + r.pvUnitText;
      } else if (read && frame.command() == 2) {
        o.insert(QStringLiteral("current"), JsonFloat(r.loopCurrent));
        o.insert(QStringLiteral("percent"), JsonFloat(r.percentOfRange));
        shown = Fixed(r.loopCurrent, 3) + " mA, " + Fixed(r.percentOfRange, 3) + " %";
      } else if (read && frame.command() == 3) {
        o.insert(QStringLiteral("current"), JsonFloat(r.dynamicCurrent));
        QJsonArray values;
        for (int i = 0; i < r.dynamicCount; ++i)
          values.append(JsonFloat(r.dynamicValues[static_cast<std::size_t>(i)]));
        o.insert(QStringLiteral("values"), values);
        shown = Fixed(r.dynamicCurrent, 3) + " mA, PV " + Fixed(r.dynamicValues[0], 3);
      } else {
        shown = "command " + std::to_string(frame.command()) + " (not read)";
      }
      frames.append(o);
      ++taken;
      if (!g.json) {
        // Printed as each frame arrives, for example 1234 ms shows as "   1.234 s"; with --json
        // only the final JSON is written.
        std::printf("%8.3f s  %s\n", static_cast<double>(ms) / 1000.0, shown.c_str());
        std::fflush(stdout);
      }
    }
    // Drops whatever the last failed search reported as consumed; after a frame was taken it is
    // zero.
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(consumed));
  }
  // The hook is removed before heard and mutex, which it captures by reference, go out of scope.
  s.hart().SetRejectHook(nullptr);
  sigaction(SIGINT, &previous, nullptr);
  out.json.insert(QStringLiteral("frames"), frames);
  out.lines.emplace_back("Burst frames", std::to_string(taken));
  // Hearing nothing is a device failure, though the empty frames list is still in the JSON.
  if (taken == 0)
    return {kDeviceFailed, "No burst frame was heard in " + std::to_string(seconds) +
                               " s: is a device on the loop in burst mode?"};
  return {};
}

}  // namespace cli
