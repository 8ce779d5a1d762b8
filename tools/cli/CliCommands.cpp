// The commands: each the batch of the window's action, with the page's checks first.
#include <unistd.h>
#include <QFile>
#include <QJsonArray>
#include <QString>
#include <cstdio>
#include <ctime>
#include <memory>

#include "Cli.h"
#include "CliChecks.h"
#include "Search.h"
#include "CliConfig.h"
#include "CliHistory.h"
#include "CliTable.h"
#include "CurrentLimits.h"
#include "DeviceInfo.h"
#include "Encodings.h"
#include "HistoryCsv.h"
#include "HistoryFile.h"
#include "LanguageUnits.h"
#include "OutFile.h"
#include "PortNames.h"
#include "Recorder.h"
#include "SensorSetup.h"
#include "SensorTypeTable.h"

namespace cli {

namespace {

// Each list's index is the code the form and device record carry, so a name's position here must
// match that code; ShowConfiguration reads entries back by index, and ApplyConfigure stores the
// IndexOf result directly as the mode.
const char* const kWorkModes[] = {"backup", "average", "difference", "independent"};
const char* const kDisplayModes[] = {"pv", "current", "percent"};
const char* const kAlarms[] = {"high", "low"};
// Texts for the table output only, in the same order as kAlarms; the JSON carries the short
// kAlarms names.
const char* const kAlarmShown[] = {"high (>=22mA)", "low (<=3.6mA)"};

// Every rejection of the command line carries kUsage, so callers tell a bad invocation from a
// device or file failure by status alone.
Outcome Usage(const std::string& message) {
  return {kUsage, message};
}

// The message comes from Reason under the given key, with the English fallback; a non-empty
// detail, such as the offending option and value, is appended in parentheses.
Outcome Refused(const char* key, const char* fallback, const std::string& detail = {}) {
  std::string text = Reason(key, fallback);
  if (!detail.empty()) text += " (" + detail + ")";
  return {kUsage, text};
}

// Linear search over a fixed name list; returns -1 when the name is absent, which the option
// checks turn into a usage error.
int IndexOf(const char* const* names, int count, const std::string& name) {
  for (int i = 0; i < count; ++i) {
    if (name == names[i]) return i;
  }
  return -1;
}

// Zero-padded to four, two and two digits, so the text is always the ten-character form that
// ParseDate accepts.
std::string DateText(const DeviceRecord& r) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", r.dateYear, r.dateMonth, r.dateDay);
  return buffer;
}

// Accepts exactly ten characters with dashes at positions 4 and 7; the three numeric slices are
// parsed separately, and DateAccepted then decides whether the numbers name a day the device can
// hold.
bool ParseDate(const std::string& text, int& y, int& m, int& d) {
  long yy = 0, mm = 0, dd = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  if (!ParseLong(text.substr(0, 4), yy) || !ParseLong(text.substr(5, 2), mm) ||
      !ParseLong(text.substr(8, 2), dd))
    return false;
  y = static_cast<int>(yy);
  m = static_cast<int>(mm);
  d = static_cast<int>(dd);
  return DateAccepted(y, m, d);
}

// A current in mA from the command line, as the record will carry it.
bool ParseCurrent(const std::string& text, float& mA) {
  // Parsed as double and narrowed to float, the width the record keeps, so a range check on the
  // result sees the same value the device will be sent.
  double value = 0;
  if (!ParseDouble(text, value)) return false;
  mA = static_cast<float>(value);
  return true;
}

// The form stores the wire count as an index starting at 0 for two wires; -1 means the input has
// no wire count. An index of 1 shows as "3".
std::string WiresShown(int wire) {
  return wire < 0 ? std::string("-") : std::to_string(wire + 2);
}

// JSON mirror of WiresShown: null instead of "-" for an input without a wire count.
QJsonValue WiresJson(int wire) {
  return wire < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(wire + 2);
}

// Every key is added in every case, null in JSON and "-" or "none" in the table when it does not
// apply, so the JSON shape stays the same for single and double sensor devices.
void ShowConfiguration(const SensorForm& f, Result& out) {
  const std::string unit = f.unitText;
  // Offsets and range values are printed with three decimals followed by the form's unit text.
  auto withUnit = [&unit](double v) { return Fixed(v, 3) + " " + unit; };
  auto name = [](const std::string& n) {
    return n.empty() ? QJsonValue(QJsonValue::Null) : JsonText(n);
  };
  out.Add("sensor1_type", "Sensor 1 type", name(f.sensor1Name),
          f.sensor1Name.empty() ? "unknown" : f.sensor1Name);
  out.Add("sensor1_wires", "Sensor 1 wires", WiresJson(f.wire1), WiresShown(f.wire1));
  out.Add("sensor1_offset", "Sensor 1 offset", JsonFloat(static_cast<float>(f.offset1)),
          withUnit(f.offset1));
  if (f.doubleSensor) {
    out.Add("sensor2_type", "Sensor 2 type", name(f.sensor2Name),
            f.sensor2Name.empty() ? "unknown" : f.sensor2Name);
    out.Add("sensor2_wires", "Sensor 2 wires", WiresJson(f.wire2), WiresShown(f.wire2));
    out.Add("sensor2_offset", "Sensor 2 offset", JsonFloat(static_cast<float>(f.offset2)),
            withUnit(f.offset2));
    // Masking with 3 keeps the index inside the four-entry list whatever the record holds.
    out.Add("work_mode", "Work mode", JsonText(kWorkModes[f.workMode & 3]),
            kWorkModes[f.workMode & 3]);
  } else {
    out.Add("sensor2_type", "Sensor 2 type", QJsonValue(QJsonValue::Null), "none");
    out.Add("sensor2_wires", "Sensor 2 wires", QJsonValue(QJsonValue::Null), "-");
    out.Add("sensor2_offset", "Sensor 2 offset", QJsonValue(QJsonValue::Null), "-");
    out.Add("work_mode", "Work mode", QJsonValue(QJsonValue::Null), "single sensor");
  }
  // An output sensor is shown only when all three conditions hold; it is stored 0-based and
  // printed 1-based, so index 0 appears as sensor 1.
  const bool independent = f.doubleSensor && f.workMode == kIndependent && f.outputSensor >= 0;
  out.Add("output_sensor", "Output sensor",
          independent ? QJsonValue(f.outputSensor + 1) : QJsonValue(QJsonValue::Null),
          independent ? std::to_string(f.outputSensor + 1) : std::string("-"));
  out.Add("lower_range", "Lower range", JsonFloat(static_cast<float>(f.zero)), withUnit(f.zero));
  out.Add("upper_range", "Upper range", JsonFloat(static_cast<float>(f.span)), withUnit(f.span));
  out.Add("unit", "Unit", JsonText(unit), unit);
  out.Add("damping", "Damping", JsonFloat(static_cast<float>(f.damping)),
          Fixed(f.damping, 1) + " s");
  // A negative display mode, decimals or alarm means the read gave no usable value; these show as
  // null and "-".
  out.Add(
      "display_mode", "Display mode",
      f.displayMode >= 0 ? JsonText(kDisplayModes[f.displayMode]) : QJsonValue(QJsonValue::Null),
      f.displayMode >= 0 ? kDisplayModes[f.displayMode] : "-");
  out.Add("decimals", "Decimals",
          f.decimals >= 0 ? QJsonValue(f.decimals) : QJsonValue(QJsonValue::Null),
          f.decimals >= 0 ? std::to_string(f.decimals) : "-");
  out.Add("alarm", "Alarm",
          f.alarm >= 0 ? JsonText(kAlarms[f.alarm]) : QJsonValue(QJsonValue::Null),
          f.alarm >= 0 ? kAlarmShown[f.alarm] : "-");
}

// The final assembly number is left out after a write of the info fields, since that write does
// not touch it.
void ShowInfo(const DeviceRecord& r, bool withFinalAssembly, Result& out) {
  out.Add("tag", "Tag", JsonText(r.tag), r.tag);
  out.Add("descriptor", "Descriptor", JsonText(r.descriptor), r.descriptor);
  out.Add("message", "Message", JsonText(r.message), r.message);
  out.Add("date", "Date", JsonText(DateText(r)), DateText(r));
  if (withFinalAssembly)
    out.Add("final_assembly", "Final assembly", JsonText(r.finalAssemblyText), r.finalAssemblyText);
}

// --- configure -----------------------------------------------------------------

// Checks the values of configure's options that need no device: names, numbers.
Outcome CheckConfigureValues(const ParsedArgs& a, const SensorTypeTable& table) {
  // For sensor2-type only, "none" is accepted as a way to switch the second sensor off instead of
  // naming a type.
  for (const char* option : {"sensor1-type", "sensor2-type"}) {
    if (const std::string* v = a.Get(option)) {
      const bool none = std::string(option) == "sensor2-type" && *v == "none";
      if (!none && table.CodeOfName(*v) < 0)
        return Usage("unknown sensor type '" + *v + "' for --" + option +
                     " (quillon-cli configure --help lists them)");
      // This list position is rejected with its own message even though the table knows the name.
      if (!none && ListPositionOfName(*v) == 23)
        return Refused("R10KErr", "0...10KOhm cannot be chosen.");
    }
  }
  for (const char* option : {"sensor1-wires", "sensor2-wires"}) {
    // The wire count must be exactly the text "2", "3" or "4"; ApplyConfigure relies on this when
    // it takes the first character.
    if (const std::string* v = a.Get(option); v && *v != "2" && *v != "3" && *v != "4")
      return Usage(std::string("--") + option + " takes 2, 3 or 4");
  }
  if (const std::string* v = a.Get("work-mode"); v && IndexOf(kWorkModes, 4, *v) < 0)
    return Usage("--work-mode takes backup, average, difference or independent");
  if (const std::string* v = a.Get("output-sensor"); v && *v != "1" && *v != "2")
    return Usage("--output-sensor takes 1 or 2");
  // Numbers are only checked for syntax here; their ranges and relations are judged after they are
  // applied, by the sensor update validation.
  for (const char* option : {"sensor1-offset", "sensor2-offset", "lower-range", "upper-range"}) {
    double x = 0;
    if (const std::string* v = a.Get(option); v && !ParseDouble(*v, x))
      return Usage(std::string("--") + option + " takes a number");
  }
  // "C" is a shortcut for the degree Celsius text, which the terminal may not type easily; a unit
  // code of 0 means the text is not a known unit.
  if (const std::string* v = a.Get("unit");
      v && UnitCode(*v == "C" ? DegreeCelsiusText() : *v) == 0)
    return Usage("unknown unit '" + *v + "' (C or " + DegreeCelsiusText() + ", K, F, Ohm, mV)");
  if (const std::string* v = a.Get("display-mode"); v && IndexOf(kDisplayModes, 3, *v) < 0)
    return Usage("--display-mode takes pv, current or percent");
  // Only one character from '0' to '3' passes, which lets ApplyConfigure compute the value as the
  // character minus '0'.
  if (const std::string* v = a.Get("decimals");
      v && (v->size() != 1 || (*v)[0] < '0' || (*v)[0] > '3'))
    return Usage("--decimals takes 0, 1, 2 or 3");
  if (const std::string* v = a.Get("alarm"); v && IndexOf(kAlarms, 2, *v) < 0)
    return Usage("--alarm takes high or low");
  return {};
}

// The options applied to what was read, in the order a technician works the page:
// sensors and mode, types (which propose the range), then what is typed in.
Outcome ApplyConfigure(const ParsedArgs& a, const SensorTypeTable& table, SensorForm& f) {
  // The second sensor is switched first, because the work mode, the sensor 2 options and the
  // output sensor all depend on it.
  if (const std::string* v = a.Get("sensor2-type")) {
    const int wasDouble = f.doubleSensor;
    f.doubleSensor = *v == "none" ? 0 : 1;
    // Turning on a second sensor that was off starts from the backup mode with no output sensor; a
    // device that already had two sensors keeps its mode.
    if (f.doubleSensor && !wasDouble) {
      f.workMode = kBackup;
      f.outputSensor = -1;
    }
  }
  // The mode name was checked already, so IndexOf cannot return -1 here.
  if (const std::string* v = a.Get("work-mode")) {
    if (!f.doubleSensor) return Usage("--work-mode needs a second sensor (--sensor2-type)");
    const int mode = IndexOf(kWorkModes, 4, *v);
    // Entering the independent mode proposes sensor 1 (index 0) as output; staying in it keeps the
    // chosen sensor, and every other mode clears it.
    if (mode == kIndependent && f.workMode != kIndependent) f.outputSensor = 0;
    if (mode != kIndependent) f.outputSensor = -1;
    f.workMode = mode;
  }
  // Checked after the mode so that sensor2-type none in the same call also rejects the sensor 2
  // options.
  if (!f.doubleSensor) {
    for (const char* option : {"sensor2-wires", "sensor2-offset", "output-sensor"}) {
      if (a.Has(option)) return Usage(std::string("--") + option + " needs a second sensor");
    }
  }
  // ChooseSensorType returns a reason key when the type is refused and null when it was taken; the
  // type choice may propose range values, which the options below can then overwrite.
  if (const std::string* v = a.Get("sensor1-type"))
    if (const char* key = ChooseSensorType(f, 1, *v, table)) return Refused(key, "Not allowed.");
  if (const std::string* v = a.Get("sensor2-type"); v && *v != "none")
    if (const char* key = ChooseSensorType(f, 2, *v, table)) return Refused(key, "Not allowed.");
  if (const std::string* v = a.Get("output-sensor")) {
    if (f.workMode != kIndependent)
      return Usage("--output-sensor applies to the independent work mode only");
    // The output sensor is stored 0-based: "2" becomes 1, anything else 0.
    ChooseOutputSensor(f, *v == "2" ? 1 : 0, table);
  }
  for (int sensor : {1, 2}) {
    const std::string option = "sensor" + std::to_string(sensor) + "-wires";
    if (const std::string* v = a.Get(option)) {
      const std::string& name = sensor == 1 ? f.sensor1Name : f.sensor2Name;
      // Checked against the sensor's type as it stands after the type options above, so a new type
      // given in the same call decides whether a wire count applies.
      if (!WireCountSelectable(ListPositionOfName(name)))
        return Usage("--" + option + ": a " + name + " input has no wire count");
      (sensor == 1 ? f.wire1 : f.wire2) = (*v)[0] - '2';
    }
  }
  double x = 0;
  // A typed offset is taken in the sensor's unit, so the flag marking the offset as a current is
  // cleared.
  if (const std::string* v = a.Get("sensor1-offset"); v && ParseDouble(*v, x)) {
    f.offset1 = x;
    f.offset1InMicroamps = false;
  }
  if (const std::string* v = a.Get("sensor2-offset"); v && ParseDouble(*v, x)) {
    f.offset2 = x;
    f.offset2InMicroamps = false;
  }
  // The range values are applied after the type, so a typed range wins over the one the type
  // proposed.
  if (const std::string* v = a.Get("lower-range"); v && ParseDouble(*v, x)) f.zero = x;
  if (const std::string* v = a.Get("upper-range"); v && ParseDouble(*v, x)) f.span = x;
  if (const std::string* v = a.Get("unit")) f.unitText = *v == "C" ? DegreeCelsiusText() : *v;
  if (const std::string* v = a.Get("display-mode")) f.displayMode = IndexOf(kDisplayModes, 3, *v);
  // The digit was checked as '0' to '3', giving 0 to 3.
  if (const std::string* v = a.Get("decimals")) f.decimals = (*v)[0] - '0';
  if (const std::string* v = a.Get("alarm")) f.alarm = IndexOf(kAlarms, 2, *v);
  // What the device reported but no list holds would go back as "no type" or unit
  // code 0: the technician names it instead.
  if (f.sensor1Name.empty())
    return Usage("the device's sensor 1 type is unknown: give --sensor1-type");
  if (f.doubleSensor && f.sensor2Name.empty())
    return Usage("the device's sensor 2 type is unknown: give --sensor2-type");
  // Also catches a unit read from the device that the unit list does not know, not only a bad
  // --unit.
  if (UnitCode(f.unitText) == 0)
    return Usage("the device's output unit '" + f.unitText + "' is unknown: give --unit");
  return {};
}

// --- record --------------------------------------------------------------------

struct RecordPlan {
  // Index into kRecordModes and the sampling mode list in Record; both lists must keep this order.
  int mode = 0;  // 0 all, 1 pv, 2 current, 3 percent
  // Seconds between batches; two unless --period is given.
  long period = 2;
  long count = 0;  // batches; 0 when a duration is given
  // Seconds; used only when count is 0.
  double duration = 0;
  std::string out;
};

const char* const kRecordModes[] = {"all", "pv", "current", "percent"};

// Fills the plan from the options and returns the first usage error; the defaults stay for options
// not given.
Outcome CheckRecord(const ParsedArgs& a, RecordPlan& plan) {
  if (const std::string* v = a.Get("mode")) {
    plan.mode = IndexOf(kRecordModes, 4, *v);
    if (plan.mode < 0) return Usage("--mode takes all, pv, current or percent");
  }
  if (const std::string* v = a.Get("period")) {
    if (!ParseLong(*v, plan.period) || plan.period < 1 || plan.period > 86400)
      return Usage("--period takes whole seconds, 1 to 86400");
  }
  const std::string* count = a.Get("count");
  const std::string* duration = a.Get("duration");
  // Exactly one of the two must be present: both or neither is refused.
  if ((count != nullptr) == (duration != nullptr))
    return Usage("give either --count N or --duration S");
  if (count && (!ParseLong(*count, plan.count) || plan.count < 1))
    return Usage("--count takes a whole number of at least 1");
  // A duration is any positive number of seconds, fractions included, while the count must be
  // whole.
  if (duration && (!ParseDouble(*duration, plan.duration) || plan.duration <= 0))
    return Usage("--duration takes a number of seconds above 0");
  const std::string* out = a.Get("out");
  if (!out || out->empty()) return Usage("--out FILE.tdd is required");
  plan.out = *out;
  return {};
}

// The handler only sets the flag; the wait loop in Record sees it on its next check and ends the
// recording there.
void OnInterrupt(int) {
  g_interrupted = 1;
}

// json suppresses the progress line; the session's record is updated by each batch and read here
// only for that line.
Outcome Record(const RecordPlan& plan, CSession& s, bool json, Result& out) {
  // Same order as kRecordModes, so plan.mode indexes both.
  static constexpr trend::SamplingMode kModes[] = {trend::SamplingMode::All, trend::SamplingMode::Pv,
                                                   trend::SamplingMode::Current,
                                                   trend::SamplingMode::Percent};
  trend::CRecorder recorder(s.runner());
  // Given as a function, so the recorder asks for the period each time it needs it.
  recorder.SetPeriod([&plan] { return static_cast<int>(plan.period); });
  TrendHistory& history = recorder.history();
  const DeviceRecord& r = s.record();
  // The progress line goes to standard error only when that is a terminal and no JSON is wanted,
  // so logs and pipes stay free of carriage returns.
  const bool progress = !json && ::isatty(STDERR_FILENO);

  // Ctrl+C is caught for the recording only; the previous handler is kept and restored once the
  // loop has ended.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  sigaction(SIGINT, &action, &previous);

  const std::uint64_t started = s.loop().NowMs();
  // A duration of 2.5 seconds becomes 2500 ms; truncated toward zero.
  const auto durationMs = static_cast<std::uint64_t>(plan.duration * 1000.0);
  // Time counts only in duration mode, because count is 0 exactly when a duration was given.
  auto timeIsUp = [&] { return plan.count == 0 && s.loop().NowMs() - started >= durationMs; };
  auto countReached = [&] { return plan.count > 0 && recorder.batchesDone() >= plan.count; };
  // Whatever was recorded reaches the file now and then, not only at the end.
  constexpr std::uint64_t kCheckpointMs = 60000;
  std::uint64_t lastSaved = started;
  // Checkpoints are written only when the target is a plain file or does not exist yet; otherwise
  // the file is written once at the end.
  const bool checkpoints = outfile::IsFileOrNothing(QString::fromStdString(plan.out));
  // The HART command number of the step that failed, taken from the runner's batch; -1 while
  // nothing has failed.
  int failedCommand = -1;

  trend::RecorderEvents events;
  events.answered = [&s](const hart::BatchStep&) { s.NoteAnswer(); };
  // Only the last failing command is kept; it decides the outcome after the loop.
  events.failed = [&](const hart::BatchStep& step) {
    failedCommand = s.runner().batch().commands[step.index];
  };
  // Runs after each completed batch: first the progress line, then possibly a checkpoint.
  events.batchDone = [&] {
    if (progress) {
      // Only what this mode reads: the other values of the record are stale.
      std::string line = "\rrecorded " + std::to_string(recorder.batchesDone()) + ":";
      if (plan.mode <= 1) line += " PV " + Measured(r.pv, 3, CelsiusInLanguage(r.pvUnitText));
      if (plan.mode == 0 || plan.mode == 2) line += " " + Measured(r.loopCurrent, 3, "mA");
      if (plan.mode == 0 || plan.mode == 3) line += " " + Measured(r.percentOfRange, 2, "%");
      // The trailing blanks cover what remains of a longer previous line, since the carriage
      // return rewrites the same line.
      std::fprintf(stderr, "%s   ", line.c_str());
      std::fflush(stderr);
    }
    // After the last batch no checkpoint is written, since the final save follows right away.
    if (countReached() || timeIsUp()) return;
    // A pipe or a device takes the recording once, at its end.
    if (s.loop().NowMs() - lastSaved >= kCheckpointMs && checkpoints) {
      SaveHistoryFile(QString::fromStdString(plan.out), history);
      lastSaved = s.loop().NowMs();
    }
  };
  recorder.SetEvents(std::move(events));

  // The recording runs on the loop; it ends after a failure, on Ctrl+C, or once a batch
  // has brought the count or the time full.
  recorder.Start(kModes[plan.mode]);
  // The count and time limits are looked at only while the recorder waits between batches, so a
  // batch under way is never cut short by them; an idle recorder means it has stopped by itself.
  auto over = [&] {
    return g_interrupted != 0 || recorder.state() == trend::SamplingState::Idle ||
           (recorder.state() == trend::SamplingState::Waiting && (countReached() || timeIsUp()));
  };
  // RunUntil is repeated until it reports that the condition holds.
  while (!s.loop().RunUntil(over, 100)) {
  }
  // A Ctrl+C after a failed command is not reported as an interruption; the failure is reported
  // instead.
  const bool interrupted = g_interrupted != 0 && failedCommand < 0;
  recorder.Stop();
  // Whatever is still under way is abandoned: the engine calls nothing more.
  s.runner().Stop();
  // Computed after both stops, from the command recorded in the failed event.
  const Outcome failure = failedCommand >= 0 ? s.Failure(failedCommand) : Outcome{};
  sigaction(SIGINT, &previous, nullptr);
  if (progress) std::fputs("\n", stderr);

  QString why;
  // The recording is saved in every case, including after a failure or Ctrl+C, so samples already
  // taken are kept.
  const auto saved = SaveHistoryFile(QString::fromStdString(plan.out), history, &why);
  QJsonObject counts;
  counts.insert(QStringLiteral("pv"), static_cast<int>(history.pv.size()));
  counts.insert(QStringLiteral("current"), static_cast<int>(history.current.size()));
  counts.insert(QStringLiteral("percent"), static_cast<int>(history.percent.size()));
  out.Add("file", "File", JsonText(plan.out), plan.out);
  out.json.insert(QStringLiteral("samples"), counts);
  out.lines.emplace_back("Samples", "PV " + std::to_string(history.pv.size()) + ", current " +
                                        std::to_string(history.current.size()) + ", percent " +
                                        std::to_string(history.percent.size()));
  out.Add("interrupted", "Stopped by Ctrl+C", interrupted, interrupted ? "yes" : "no");
  // A failure to write the file outranks a device failure in the returned outcome; the sample
  // counts are reported either way.
  if (saved != HistoryFileResult::kOk)
    return {kFileFailed,
            Reason("strFileError", "The trend file cannot be written.") + " (" + plan.out + ": " +
                why.toStdString() + ")"};
  return failure;
}

}  // namespace

// values below 0 means the subcommand takes any number of positionals; 0 or 1 must match exactly,
// and the message for 0 quotes the first unexpected value.
Outcome CheckDeviceCommand(const std::string& command, const ParsedArgs& a) {
  const Subcommand* c = FindSubcommand(command);
  if (!c || !c->run) return Usage("unknown command '" + command + "'");
  if (c->values >= 0 && a.positional.size() != static_cast<std::size_t>(c->values)) {
    return Usage(c->values ? "'" + command + "' takes one value"
                           : "'" + command + "' takes no value '" + a.positional.front() + "'");
  }
  // Subcommands without a check function pass with an empty outcome.
  return c->check ? c->check(command, a) : Outcome{};
}

// --- the checks before any port opens --------------------------------------------

Outcome CheckSearch(const std::string&, const ParsedArgs& a) {
  long to = 0;
  // A missing --to passes; a given one must parse and lie from 0 up to the last HART 6 polling
  // address.
  if (const std::string* v = a.Get("to");
      v && (!ParseLong(*v, to) || to < 0 || to > hart::CSearch::kLastAddressHart6))
    return Refused("strSearchTo", "The last polling address to search must be between 0 and 63.",
                   "--to " + *v);
  return {};
}

Outcome CheckWriteInfo(const std::string&, const ParsedArgs& a) {
  if (a.options.empty())
    return Usage("give at least one of --tag, --descriptor, --message, --date");
  // Each text option is tested against its own field length in packed ASCII, whose character set
  // the usage message spells out.
  const std::pair<const char*, int> texts[] = {
      {"tag", kTagLength}, {"descriptor", kDescriptorLength}, {"message", kMessageLength}};
  for (const auto& [name, length] : texts) {
    if (const std::string* v = a.Get(name); v && !PackedAsciiFits(*v, length))
      return Usage(std::string("--") + name + " holds at most " + std::to_string(length) +
                   " characters of A-Z, 0-9, blank and !\"#$%&'()*+,-./:;<=>?@[\\]^_");
  }
  // The parsed numbers are discarded here; RunWriteInfo parses the date again.
  int y, m, d;
  if (const std::string* v = a.Get("date"); v && !ParseDate(*v, y, m, d))
    return Usage("--date takes a day YYYY-MM-DD between 1900-01-01 and 2155-12-31");
  return {};
}

Outcome CheckWriteFinalAssembly(const std::string&, const ParsedArgs& a) {
  // The positional count was checked by CheckDeviceCommand, so positional[0] exists.
  if (!FinalAssemblyAccepted(a.positional[0]))
    return Usage("the final assembly number is 1 to 6 hexadecimal digits");
  return {};
}

Outcome CheckSetAddress(const std::string&, const ParsedArgs& a) {
  long n = -1;
  // The initial -1 is left in place when parsing fails, and that case is refused in the same way.
  if (!ParseLong(a.positional[0], n) || !NewPollingAddressAllowed(n))
    return Refused("strNOErr", "The polling address must be between 0 and 15.", a.positional[0]);
  return {};
}

Outcome CheckLoopTest(const std::string&, const ParsedArgs& a) {
  float mA = 0;
  // A value that does not parse and one out of range give the same refusal, with the text as typed
  // plus " mA".
  if (!ParseCurrent(a.positional[0], mA) || !FixedCurrentAllowed(mA))
    return Refused("strCurrentErr", "The current is out of range.", a.positional[0] + " mA");
  return {};
}

Outcome CheckTrim(const std::string&, const ParsedArgs& a) {
  const std::string* zero = a.Get("zero");
  const std::string* gain = a.Get("gain");
  // Both trim points are required together.
  if (!zero || !gain) return Usage("give both --zero MA and --gain MA");
  double z = 0, g = 0;
  if (!ParseDouble(*zero, z) || !TrimZeroAllowed(z))
    return Refused("strCurrentErr", "The current is out of range.", "--zero " + *zero);
  if (!ParseDouble(*gain, g) || !TrimGainAllowed(g))
    return Refused("strCurrentErr", "The current is out of range.", "--gain " + *gain);
  return {};
}

Outcome CheckRerange(const std::string&, const ParsedArgs& a) {
  if (a.positional[0] != "lower" && a.positional[0] != "upper")
    return Usage("rerange takes lower or upper");
  return {};
}

// The table is built so that sensor type names can be checked before any port opens.
Outcome CheckConfigure(const std::string&, const ParsedArgs& a) {
  SensorTypeTable table;
  table.Build();
  return CheckConfigureValues(a, table);
}

Outcome CheckRecordCommand(const std::string&, const ParsedArgs& a) {
  RecordPlan plan;
  // A nonzero status means the options were refused.
  if (Outcome o = CheckRecord(a, plan); o.status) return o;
  // A night's recording must not be lost at the end for want of a writable place.
  if (const QString why = outfile::CannotWrite(QString::fromStdString(plan.out)); !why.isEmpty())
    return {kFileFailed, Reason("strFileError", "The trend file cannot be written.") + " (" +
                             plan.out + ": " + why.toStdString() + ")"};
  return {};
}

// Loading the file here catches a missing or malformed configuration file before any port opens;
// the loaded content is discarded.
Outcome CheckConfigFile(const std::string&, const ParsedArgs& a) {
  DeviceConfiguration file;
  return LoadConfigArgument(a, file);
}

// --- the commands on the device ----------------------------------------------------

Outcome RunDeviceCommand(const std::string& command, const ParsedArgs& a, const Globals& g,
                         CSession& s, Result& out) {
  // Set on every command, so each run targets the address from the global options.
  s.runner().SetPollingAddress(static_cast<std::uint8_t>(g.address));
  const Subcommand* c = FindSubcommand(command);
  if (!c || !c->run) return Usage("unknown command '" + command + "'");
  return c->run(command, a, g, s, out);
}

Outcome RunSearchCommand(const std::string&, const ParsedArgs& a, const Globals& g, CSession& s,
                         Result& out) {
  // Without --to the search covers every polling address up to kMaxPollingAddress; the value was
  // validated earlier, so the parse result is not checked.
  long to = kMaxPollingAddress;
  if (const std::string* v = a.Get("to")) ParseLong(*v, to);
  const Outcome o = RunSearch(s, static_cast<int>(to), out);
  // The runner is put back on the global address once the search ends, whatever its result.
  s.runner().SetPollingAddress(static_cast<std::uint8_t>(g.address));
  return o;
}

Outcome RunIdentify(const std::string& command, const ParsedArgs&, const Globals&, CSession& s,
                    Result& out) {
  return RunIdentityCommand(command, s, out);
}

Outcome RunGet(const std::string&, const ParsedArgs&, const Globals&, CSession& s, Result& out) {
  DeviceRecord& r = s.record();
  // The batch fills the session's record; its fields are read only after a successful run.
  if (Outcome o = s.Run(batches::kGet); o.status) return o;
  // The unit text from the device is passed through CelsiusInLanguage before it is shown.
  const std::string unit = CelsiusInLanguage(r.pvUnitText);
  out.Add("pv", "PV", JsonFloat(r.pv), Measured(r.pv, 3, unit));
  out.Add("unit", "Unit", JsonText(unit), unit);
  out.Add("current", "Current", JsonFloat(r.loopCurrent), Measured(r.loopCurrent, 3, "mA"));
  out.Add("percent", "Percent", JsonFloat(r.percentOfRange), Measured(r.percentOfRange, 3, "%"));
  return {};
}

Outcome RunVersion(const std::string&, const ParsedArgs&, const Globals&, CSession& s,
                   Result& out) {
  DeviceRecord& r = s.record();
  if (Outcome o = s.Run(batches::kVersion); o.status) return o;
  out.Add("version", "Version", JsonText(r.versionText), r.versionText);
  return {};
}

Outcome RunInfo(const std::string&, const ParsedArgs&, const Globals&, CSession& s, Result& out) {
  DeviceRecord& r = s.record();
  if (Outcome o = s.Run(batches::kInfoAndFinalAssemblyRead); o.status) return o;
  // HART 6 and 7 name a device by its long tag too (command 20, universal).
  if (r.universalRevision >= 6) {
    static constexpr batches::Batch kLongTag = {20};
    if (Outcome o = s.Run(kLongTag); o.status) return o;
  }
  ShowInfo(r, true, out);
  // Reported only when read, keeping the output of older devices without the key.
  if (r.universalRevision >= 6) out.Add("long_tag", "Long tag", JsonText(r.longTag), r.longTag);
  return {};
}

Outcome RunWriteInfo(const std::string&, const ParsedArgs& a, const Globals&, CSession& s,
                     Result& out) {
  // Only the fields given change: the others go back as the device has them.
  if (Outcome o = s.Run(batches::kInfoRead); o.status) return o;
  // A copy, so the session's record keeps what the device holds until the write succeeds.
  DeviceRecord sent = s.record();
  if (const std::string* v = a.Get("tag")) sent.tag = *v;
  if (const std::string* v = a.Get("descriptor")) sent.descriptor = *v;
  if (const std::string* v = a.Get("message")) sent.message = *v;
  if (const std::string* v = a.Get("date")) {
    int y, m, d;
    // Already accepted by CheckWriteInfo, so the result is not checked again.
    ParseDate(*v, y, m, d);
    sent.dateYear = static_cast<std::uint16_t>(y);
    sent.dateMonth = static_cast<std::uint8_t>(m);
    sent.dateDay = static_cast<std::uint8_t>(d);
  } else if (!DateAccepted(sent.dateYear, sent.dateMonth, sent.dateDay)) {
    return Usage("the device's date " + DateText(sent) + " is not a day: give --date YYYY-MM-DD");
  }
  const batches::Requests batch = batches::InfoWrite(sent.message, sent.tag, sent.descriptor,
                                                     sent.dateYear, sent.dateMonth, sent.dateDay);
  if (Outcome o = s.Run(batch); o.status) return o;
  // As sent: upper case.
  sent.message = batch[1].Get<hart::TextParams>()->text;
  sent.tag = batch[2].Get<hart::TagDescriptorDateParams>()->tag;
  sent.descriptor = batch[2].Get<hart::TagDescriptorDateParams>()->descriptor;
  ShowInfo(sent, false, out);
  return {};
}

Outcome RunWriteFinalAssembly(const std::string&, const ParsedArgs& a, const Globals&,
                              CSession& s, Result& out) {
  // The text was accepted by CheckWriteFinalAssembly, so only the device's answer can fail this
  // step.
  if (Outcome o = s.Run(batches::FinalAssemblyWrite(a.positional[0])); o.status) return o;
  char text[16];
  // Printed with six upper-case hexadecimal digits, zero-padded: a number 0xABC shows as 000ABC.
  std::snprintf(text, sizeof text, "%06X", ParseHexNumber(a.positional[0]));
  out.Add("final_assembly", "Final assembly", JsonText(text), text);
  return {};
}

Outcome RunSetAddress(const std::string&, const ParsedArgs& a, const Globals&, CSession& s,
                      Result& out) {
  long n = 0;
  // Validated by CheckSetAddress, so the parse cannot fail and the value fits a byte.
  ParseLong(a.positional[0], n);
  if (Outcome o = s.Run(batches::SetPollingAddress(static_cast<std::uint8_t>(n))); o.status)
    return o;
  out.Add("address", "Polling address", static_cast<int>(n), std::to_string(n));
  return {};
}

Outcome RunConfig(const std::string&, const ParsedArgs& a, const Globals& g, CSession& s,
                  Result& out) {
  DeviceRecord& r = s.record();
  // With --out the configuration is saved to a file instead of shown.
  if (a.Get("out")) return SaveDeviceConfiguration(*a.Get("out"), g, s, out);
  // Devices outside the family get the universal view, since the sensor batch below is specific to
  // the family.
  if (!IsFamilyAfterIdentify(s)) return RunUniversalConfig(s, out);
  if (Outcome o = s.Run(batches::kSensorRead); o.status) return o;
  SensorTypeTable table;
  table.Build();
  SensorForm form;
  // Turns the read record into the same form the configure command edits, so both show the same
  // fields.
  ShowReadConfiguration(r, table, form);
  ShowConfiguration(form, out);
  return {};
}

Outcome RunConfigFile(const std::string& command, const ParsedArgs& a, const Globals& g,
                      CSession& s, Result& out) {
  DeviceConfiguration file;
  // Loaded again, since the check before the port opened kept nothing; "compare" only reads the
  // device, any other command restores.
  if (Outcome o = LoadConfigArgument(a, file); o.status) return o;
  return command == "compare" ? RunCompare(file, g, s, out) : RunRestore(file, a, g, s, out);
}

Outcome RunConfigure(const std::string&, const ParsedArgs& a, const Globals&, CSession& s,
                     Result& out) {
  SensorTypeTable table;
  table.Build();
  // The device's present set-up is read first, so options not given keep their values.
  if (Outcome o = s.Run(batches::kSensorRead); o.status) return o;
  SensorForm form;
  ShowReadConfiguration(s.record(), table, form);
  if (Outcome o = ApplyConfigure(a, table, form); o.status) return o;
  // The set-up as it is to be: what the device holds, changed as the options say.
  DeviceRecord setup = s.record();
  // Collect, validate, complete and validate again must run in this order: the offsets are checked
  // only once the update is complete.
  CollectSensorUpdate(form, table, setup);
  if (const char* key = ValidateSensorUpdate(setup, form.doubleSensor, form.workMode))
    return Refused(key, key);
  CompleteSensorUpdate(form, setup);
  if (const char* key = ValidateSensorOffsets(setup, table)) return Refused(key, key);
  // Only after every check has passed is anything written to the device.
  if (Outcome o = s.Run(SensorUpdateRequests(setup)); o.status) return o;
  ShowConfiguration(form, out);
  return {};
}

// loop-test MA and loop-exit.
Outcome RunLoopCurrent(const std::string& command, const ParsedArgs& a, const Globals&,
                       CSession& s, Result& out) {
  float mA = 0;
  // loop-exit leaves mA at 0, which ends the fixed current and is shown as "off".
  if (command == "loop-test") ParseCurrent(a.positional[0], mA);
  if (Outcome o = s.Run(batches::FixedCurrent(mA)); o.status) return o;
  out.Add("fixed_current", "Fixed current", JsonFloat(mA),
          mA == 0 ? std::string("off") : Fixed(mA, 3) + " mA");
  return {};
}

Outcome RunTrim(const std::string&, const ParsedArgs& a, const Globals&, CSession& s,
                Result& out) {
  double z = 0, gain = 0;
  // Both options were checked by CheckTrim, so the pointers are non-null and the values parse.
  ParseDouble(*a.Get("zero"), z);
  ParseDouble(*a.Get("gain"), gain);
  // The trim ends the loop test (40 with 0 mA last).
  const float zero = static_cast<float>(z), high = static_cast<float>(gain);
  if (Outcome o = s.Run(batches::Trim(zero, high)); o.status) return o;
  out.Add("trim_zero", "Trim at 4 mA", JsonFloat(zero), Fixed(z, 3) + " mA");
  out.Add("trim_gain", "Trim at 20 mA", JsonFloat(high), Fixed(gain, 3) + " mA");
  return {};
}

Outcome RunRerange(const std::string&, const ParsedArgs& a, const Globals&, CSession& s,
                   Result& out) {
  const bool lower = a.positional[0] == "lower";
  // The position was checked as lower or upper, so any other text takes the upper branch.
  if (Outcome o = s.Run(lower ? batches::kSetLowerRange : batches::kSetUpperRange); o.status)
    return o;
  out.Add("rerange", "Re-ranged", JsonText(a.positional[0]),
          lower ? "lower range value (4 mA) set to the present value"
                : "upper range value (20 mA) set to the present value");
  return {};
}

Outcome RunReset(const std::string&, const ParsedArgs&, const Globals&, CSession& s,
                 Result& out) {
  // The reset batch's answer is the only result; nothing of the record is shown.
  if (Outcome o = s.Run(batches::kReset); o.status) return o;
  out.Add("reset", "Reset", true, "done");
  return {};
}

Outcome RunRecord(const std::string&, const ParsedArgs& a, const Globals& g, CSession& s,
                  Result& out) {
  RecordPlan plan;
  // The options were accepted by CheckRecordCommand before the port opened, so the outcome is
  // ignored here and the call only fills the plan.
  CheckRecord(a, plan);
  // Several recordings at once draw no progress line: they would share one.
  return Record(plan, s, g.json || g.ports.size() > 1, out);
}

// A session of its own, not tied to the global port, probes each port number by opening and
// closing it.
Outcome RunPorts(Result& out) {
  CSession session;
  const PortNameSources names = SettingsPortNames();
  QJsonArray ports;
  for (int n = kFirstPortNumber; n <= kLastPortNumber; ++n) {
    const std::string path = ResolvePortPath(n, names);
    // A nonzero return from OpenPort counts as opening.
    const bool opens = session.hart().OpenPort(n) != 0;
    // Taken before ClosePort so the reason of a failed open is still the last one.
    const auto last = session.links().lastOpen();
    session.hart().ClosePort();
    QJsonObject port;
    port.insert(QStringLiteral("name"), JsonText(PortName(n)));
    port.insert(QStringLiteral("path"),
                path.empty() ? QJsonValue(QJsonValue::Null) : JsonText(path));
    port.insert(QStringLiteral("opens"), opens);
    const std::string why = opens ? std::string() : PortErrorText(last.error);
    port.insert(QStringLiteral("reason"), opens ? QJsonValue(QJsonValue::Null) : JsonText(why));
    ports.append(port);
    out.lines.emplace_back(PortName(n), (path.empty() ? std::string("-") : path) + "  " +
                                            (opens ? std::string("opens") : why));
  }
  out.json.insert(QStringLiteral("ports"), ports);
  return {};
}

// A stream cannot be read from its end, so the whole history is loaded into memory before the CSV
// is written; to null means standard output.
Outcome ExportThroughPipe(QFile& tdd, const std::string& in, const std::string* to,
                          const std::string& fileError, Result& out, bool& wroteStdout) {
  TrendHistory history;
  if (!ReadHistory(tdd, history))
    return {kFileFailed, fileError + " (" + in + ": not a trend history file, or cut short)"};
  outfile::COutFile file(to ? QString::fromStdString(*to) : QString());
  if (to && !file.Open())
    return {kFileFailed, fileError + " (" + *to + ": " + file.error().toStdString() + ")"};
  // Set only once output can start, so an error before this point leaves standard output untouched
  // and the flag false.
  wroteStdout = !to;
  const bool ok = WriteHistoryCsv(history, [&](const char* data, std::size_t size) {
    if (to)
      return file.device().write(data, static_cast<qint64>(size)) == static_cast<qint64>(size);
    // A short write to either target returns false, which stops WriteHistoryCsv.
    return std::fwrite(data, 1, size, stdout) == size;
  });
  if (!to) {
    // Standard output is flushed here, so a write error that only shows at the flush still fails
    // the command.
    if (!ok || std::fflush(stdout) != 0) return {kFileFailed, fileError + " (standard output)"};
  } else if (!ok || !file.Commit()) {
    return {kFileFailed, fileError + " (" + *to + ": " + file.error().toStdString() + ")"};
  }
  // Summed in 64 bits from the three series sizes.
  const std::uint64_t samples = history.pv.size() + history.current.size() + history.percent.size();
  out.Add("file", "Written", JsonText(to ? *to : std::string("-")), to ? *to : std::string("-"));
  out.Add("samples", "Samples", static_cast<qint64>(samples), std::to_string(samples));
  return {};
}

// Works on files only, with no device; wroteStdout tells the caller whether the CSV went to
// standard output.
Outcome RunTdd(const ParsedArgs& a, const Globals& g, Result& out, bool& wroteStdout) {
  wroteStdout = false;
  if (a.positional.size() != 2 || (a.positional[0] != "export" && a.positional[0] != "import"))
    return Usage(
        "use 'tdd export FILE.tdd [--out FILE.csv]' or 'tdd import FILE.csv --out FILE.tdd'");
  const std::string& in = a.positional[1];
  const std::string* to = a.Get("out");
  const std::string fileError = Reason("strFileError", "The file cannot be read or written.");
  if (a.positional[0] == "export") {
    // With --json the result object goes to standard output, which cannot also carry the CSV.
    if (!to && g.json) return Usage("tdd export --json needs --out FILE.csv");
    // The file streams through: its layout first, then each series from its end of
    // the file (newest first there, oldest first in the text), a megabyte at a time.
    QFile tdd(QString::fromStdString(in));
    if (!tdd.open(QIODevice::ReadOnly))
      return {kFileFailed, fileError + " (" + in + ": cannot open)"};
    HistoryLayout layout;
    // A pipe cannot be read from the end backwards: the history is read whole.
    if (tdd.isSequential()) return ExportThroughPipe(tdd, in, to, fileError, out, wroteStdout);
    if (!ReadHistoryLayout(tdd, layout))
      return {kFileFailed, fileError + " (" + in + ": not a trend history file, or cut short)"};
    outfile::COutFile file(to ? QString::fromStdString(*to) : QString());
    if (to && !file.Open())
      return {kFileFailed, fileError + " (" + *to + ": " + file.error().toStdString() + ")"};
    wroteStdout = !to;
    const CsvSink sink = [&](const char* data, std::size_t size) {
      if (to)
        return file.device().write(data, static_cast<qint64>(size)) == static_cast<qint64>(size);
      return std::fwrite(data, 1, size, stdout) == size;
    };
    HistoryCsvWriter writer(sink);
    bool readOk = true;
    // The layout's range and unit open the text, then series 0, 1 and 2 follow; the loop stops at
    // the first failure.
    bool ok = writer.Begin(layout.pvLow, layout.pvHigh, layout.pvUnit);
    for (int k = 0; k < 3 && ok; ++k) {
      ok = ForEachSampleChunk(tdd, layout, k, [&](const TrendSample* s, std::size_t n) {
        return writer.Samples(k, s, n);
      });
      // When the chunk pass fails but the file reports no error, the failure came from the writer
      // side, and readOk stays true so that the output error is reported instead.
      readOk = ok || tdd.error() == QFileDevice::NoError;
    }
    ok = ok && writer.Finish();
    // A read error on the input is reported before any output error.
    if (!readOk)
      return {kFileFailed, fileError + " (" + in + ": cannot read)"};
    if (!to) {
      if (!ok || std::fflush(stdout) != 0) return {kFileFailed, fileError + " (standard output)"};
    } else if (!ok || !file.Commit()) {
      return {kFileFailed, fileError + " (" + *to + ": " + file.error().toStdString() + ")"};
    }
    const std::uint64_t samples =
        std::uint64_t(layout.counts[0]) + layout.counts[1] + layout.counts[2];
    out.Add("file", "Written", JsonText(to ? *to : std::string("-")), to ? *to : std::string("-"));
    out.Add("samples", "Samples", static_cast<qint64>(samples), std::to_string(samples));
    return {};
  }
  // Import always writes a trend file, so --out is required; standard output is not offered.
  if (!to) return Usage("tdd import needs --out FILE.tdd");
  QFile file(QString::fromStdString(in));
  if (!file.open(QIODevice::ReadOnly))
    return {kFileFailed, fileError + " (" + in + ": cannot open)"};
  // Checked as it is read; the trend file is written only when the whole text is good.
  TrendHistory history;
  HistoryCsvReader reader(history);
  // No sample row is shorter than 28 bytes ("pv,1970-01-01T00:00:00Z,0,K\n").
  reader.Reserve(static_cast<std::size_t>(file.size() / 28 + 1));
  // The text is fed in chunks of 1 MiB (1 << 20 bytes), so memory holds at most one chunk of the
  // input besides the history.
  std::unique_ptr<char[]> chunk(new char[1 << 20]);
  bool good = true;
  for (;;) {
    const qint64 got = file.read(chunk.get(), 1 << 20);
    if (got < 0) return {kFileFailed, fileError + " (" + in + ": cannot read)"};
    if (got == 0) break;
    // Feed returns false at the first bad row, and reading stops there; reader.error() then names
    // the problem.
    if (!(good = reader.Feed(chunk.get(), static_cast<std::size_t>(got)))) break;
  }
  // Finish also judges the text as a whole once all of it has been fed.
  if (!good || !reader.Finish())
    return {kFileFailed, fileError + " (" + in + ", " + reader.error() + ")"};
  // Nothing is written when the text failed above, so a bad CSV never replaces an existing trend
  // file.
  if (QString why; SaveHistoryFile(QString::fromStdString(*to), history, &why) !=
                   HistoryFileResult::kOk)
    return {kFileFailed, fileError + " (" + *to + ": " + why.toStdString() + ")"};
  out.Add("file", "Written", JsonText(*to), *to);
  // The samples of the three series are added and shown as a single total.
  out.Add("samples", "Samples",
          static_cast<int>(history.pv.size() + history.current.size() + history.percent.size()),
          std::to_string(history.pv.size() + history.current.size() + history.percent.size()));
  return {};
}

}  // namespace cli
