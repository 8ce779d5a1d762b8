#include "CliHistory.h"

#include <QJsonArray>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "ConfigFile.h"
#include "DeviceConfig.h"
#include "HistorySetting.h"

namespace cli {

namespace {

Outcome Bad(const std::string& why) {
  return {kUsage, why};
}

// "2026-12-15" (from local midnight), "2026-12-15T08:30[:00]" (local time), or with
// "Z" or an offset.
bool ParseWhen(const std::string& text, QDateTime& when) {
  const QString t = QString::fromStdString(text).trimmed();
  if (const QDate day = QDate::fromString(t, Qt::ISODate); day.isValid() && t.size() == 10) {
    when = day.startOfDay();
    return true;
  }
  QString iso = t;
  iso.replace(QLatin1Char(' '), QLatin1Char('T'));
  when = QDateTime::fromString(iso, Qt::ISODateWithMs);
  return when.isValid();
}

// The listing is built as one UTF-8 text and written once: 100,000 changes are a few
// megabytes. What repeats from change to change (who and where, the device, the field)
// is put into words once; a row adds its time, numbers and values.
class CListing {
 public:
  explicit CListing(bool json) : json_(json) { out_.reserve(kChunk + kChunk / 16); }

  void Add(const records::ChangeRecord& c, const records::ChangeParts& parts) {
    if (json_)
      AddJson(c, parts);
    else
      AddText(c, parts);
    ++count_;
    // Whole chunks are set aside rather than copied each time the text outgrows its
    // room; nothing is written before the last change was read.
    if (out_.size() >= kChunk) {
      done_.push_back(std::move(out_));
      out_ = std::string();
      out_.reserve(kChunk + kChunk / 16);
    }
  }
  std::size_t count() const { return count_; }
  // The text still being written to: the listing's head and end go there.
  std::string& text() { return out_; }
  void Write(std::FILE* to) {
    for (const std::string& chunk : done_) std::fwrite(chunk.data(), 1, chunk.size(), to);
    std::fwrite(out_.data(), 1, out_.size(), to);
  }

  // A text as JSON writes it: quotes, backslashes and control characters escaped.
  static void Json(std::string& out, QStringView text) {
    out += '"';
    Append(out, text, true);
    out += '"';
  }

 private:
  struct Piece {
    bool made = false;
    std::string text;  // the text or JSON of the part
    std::string tail;  // text: "  place" after the command
    bool rangeValue = false;
  };

  // UTF-8 of `text`: ASCII as it is, anything else converted a run at a time (a run
  // ends only at an ASCII character, so never inside a surrogate pair).
  static void Append(std::string& out, QStringView text, bool escape = false) {
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
      const char16_t u = p[i];
      if (u >= 0x80) {
        qsizetype j = i + 1;
        while (j < n && p[j] >= 0x80) ++j;
        const QByteArray utf8 = text.sliced(i, j - i).toUtf8();
        out.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        i = j;
        continue;
      }
      if (escape && (u == '"' || u == '\\')) {
        out += '\\';
        out += static_cast<char>(u);
      } else if (escape && u < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(u));
        out += escaped;
      } else {
        out += static_cast<char>(u);
      }
      ++i;
    }
  }

  static void Number(std::string& out, long long n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
  }

  static const char* Outcome(records::ChangeOutcome o) {
    switch (o) {
      case records::ChangeOutcome::kWritten:
        return "written";
      case records::ChangeOutcome::kWarning:
        return "warning";
      case records::ChangeOutcome::kRefused:
        return "refused";
      case records::ChangeOutcome::kNoAnswer:
        return "no answer";
    }
    return "";
  }

  // The part numbered `n`, made by `make` the first time; a change whose part has no
  // number gets it made afresh.
  template <class Make>
  const Piece& Part(std::vector<Piece>& pieces, int n, Piece& spare, Make make) {
    if (n < 0) {
      spare = Piece{};
      make(spare);
      return spare;
    }
    if (static_cast<std::size_t>(n) >= pieces.size())
      pieces.resize(static_cast<std::size_t>(n) + 1);
    Piece& p = pieces[static_cast<std::size_t>(n)];
    if (!p.made) {
      make(p);
      p.made = true;
    }
    return p;
  }

  // "2026-12-15 09:00:00" in the computer's time zone, or "2026-12-15T08:00:00.123Z".
  // The clock reading is worked out once a minute: within a minute only the seconds
  // differ, unless the zone's offset changes inside it, which the check of both ends
  // of the minute sees.
  void Time(long long ms) {
    const long long seconds = ms / 1000;
    if (ms < 0) {  // before 1970: no cache, the plain way
      std::tm tm{};
      const std::time_t t = static_cast<std::time_t>(seconds);
      char text[64];
      if (json_) {
        gmtime_r(&t, &tm);
        std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ\"",
                      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec, static_cast<int>(ms % 1000));
      } else {
        localtime_r(&t, &tm);
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      }
      out_ += text;
      return;
    }
    const long long minute = seconds - seconds % 60;
    if (minute != minute_ || !minuteText_) {
      minute_ = minute;
      minuteText_ = MinuteText(minute);
    }
    const int second = static_cast<int>(seconds - minute);
    if (!minuteText_) {  // an offset changes within this minute
      std::tm tm{};
      const std::time_t t = static_cast<std::time_t>(seconds);
      json_ ? gmtime_r(&t, &tm) : localtime_r(&t, &tm);
      char text[64];
      std::snprintf(text, sizeof text,
                    json_ ? "\"%04d-%02d-%02dT%02d:%02d:%02d" : "%04d-%02d-%02d %02d:%02d:%02d",
                    tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      out_ += text;
    } else {
      out_ += prefix_;
      out_ += static_cast<char>('0' + second / 10);
      out_ += static_cast<char>('0' + second % 10);
    }
    if (json_) {
      const int milli = static_cast<int>(ms % 1000);
      const char tail[] = {'.',
                           static_cast<char>('0' + milli / 100),
                           static_cast<char>('0' + milli / 10 % 10),
                           static_cast<char>('0' + milli % 10),
                           'Z',
                           '"'};
      out_.append(tail, sizeof tail);
    }
  }
  bool MinuteText(long long minute) {
    const std::time_t first = static_cast<std::time_t>(minute), last = first + 59;
    std::tm a{}, b{};
    if (json_) {
      gmtime_r(&first, &a);
      gmtime_r(&last, &b);
    } else {
      localtime_r(&first, &a);
      localtime_r(&last, &b);
    }
#ifdef _WIN32
    // Windows' tm has no UTC offset: an offset that changes is daylight saving that does.
    const bool sameOffset = a.tm_isdst == b.tm_isdst;
#else
    const bool sameOffset = a.tm_gmtoff == b.tm_gmtoff;
#endif
    if (a.tm_sec != 0 || b.tm_sec != 59 || a.tm_min != b.tm_min || a.tm_hour != b.tm_hour ||
        a.tm_mday != b.tm_mday || !sameOffset)
      return false;
    char text[64];
    std::snprintf(text, sizeof text,
                  json_ ? "\"%04d-%02d-%02dT%02d:%02d:" : "%04d-%02d-%02d %02d:%02d:",
                  a.tm_year + 1900, a.tm_mon + 1, a.tm_mday, a.tm_hour, a.tm_min);
    prefix_ = text;
    return true;
  }

  void AddJson(const records::ChangeRecord& c, const records::ChangeParts& parts) {
    if (count_) out_ += ',';
    out_ += "{\"id\":";
    Number(out_, c.id);
    out_ += ",\"time\":";
    Time(c.origin.time.toMSecsSinceEpoch());
    out_ += Part(origins_, parts.origin, spareOrigin_, [&](Piece& p) {
              p.text = ",\"user\":";
              Json(p.text, c.origin.user);
              p.text += ",\"computer\":";
              Json(p.text, c.origin.computer);
              p.text += ",\"place\":";
              Json(p.text, c.origin.place);
              p.text += ",\"program\":";
              Json(p.text, c.origin.program);
            }).text;
    out_ += Part(devices_, parts.device, spareDevice_, [&](Piece& p) {
              p.text = ",\"manufacturer_id\":";
              Number(p.text, c.device.manufacturer);
              p.text += ",\"expanded_device_type\":";
              Number(p.text, c.device.deviceType);
              p.text += ",\"device_id\":";
              Number(p.text, c.device.deviceId);
              p.text += ",\"tag\":";
              Json(p.text, c.device.tag);
            }).text;
    out_ += Part(fields_, parts.field, spareField_, [&](Piece& p) {
              p.text = ",\"field\":";
              Json(p.text, c.field);
            }).text;
    out_ += ",\"old\":";
    if (c.oldKnown)
      Json(out_, c.oldValue);
    else
      out_ += "null";
    out_ += ",\"new\":";
    Json(out_, c.newValue);
    out_ += ",\"command\":";
    Number(out_, c.command);
    out_ += ",\"response_code\":";
    Number(out_, c.responseCode);
    out_ += ",\"outcome\":\"";
    out_ += Outcome(c.outcome);
    out_ += "\"}";
  }

  void AddText(const records::ChangeRecord& c, const records::ChangeParts& parts) {
    Time(c.origin.time.toMSecsSinceEpoch());
    const Piece& origin = Part(origins_, parts.origin, spareOrigin_, [&](Piece& p) {
      p.text = "  ";
      Append(p.text, c.origin.user);
      p.text += '@';
      Append(p.text, c.origin.computer);
      p.text += "  ";
      if (!c.origin.place.isEmpty()) {
        p.tail = "  ";
        Append(p.tail, c.origin.place);
      }
    });
    out_ += origin.text;
    out_ += Part(devices_, parts.device, spareDevice_, [&](Piece& p) {
              if (!c.device.tag.isEmpty()) {
                Append(p.text, c.device.tag);
                p.text += ' ';
              }
              Append(p.text, c.device.Text());
              p.text += "  ";
            }).text;
    const Piece& field = Part(fields_, parts.field, spareField_, [&](Piece& p) {
      Append(p.text, c.field);
      p.text += ": ";
      p.rangeValue = c.field.endsWith(QLatin1String("range_value"));
    });
    out_ += field.text;
    const bool rangeValue = field.rangeValue;
    if (c.oldKnown)
      Append(out_, c.oldValue);
    else
      out_ += '?';
    out_ += " -> ";
    if (c.newValue.isEmpty() && rangeValue)
      out_ += "(the live value)";
    else
      Append(out_, c.newValue);
    out_ += "  ";
    out_ += Outcome(c.outcome);
    if (c.responseCode != 0) {
      out_ += " (response code ";
      Number(out_, c.responseCode);
      out_ += ')';
    }
    out_ += "  command ";
    Number(out_, c.command);
    out_ += origin.tail;
    out_ += '\n';
  }

  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  bool json_;
  std::vector<std::string> done_;
  std::string out_;
  std::size_t count_ = 0;
  std::vector<Piece> origins_, devices_, fields_;
  Piece spareOrigin_, spareDevice_, spareField_;  // parts without a number
  long long minute_ = -1;
  bool minuteText_ = false;
  std::string prefix_;
};

records::Result<records::DatabaseLocator> Where(const Globals& g) {
  return HistoryDatabase(QString::fromStdString(g.database));
}

}  // namespace

const std::vector<OptionSpec>& HistoryOptions() {
  static const std::vector<OptionSpec> kOptions = {
      {"device", true}, {"since", true}, {"until", true}, {"limit", true}};
  return kOptions;
}

Outcome CheckDatabaseOption(const Globals& g) {
  const auto where = Where(g);
  if (!where) return Bad("--database: " + where.status.error.toStdString());
  return {};
}

Outcome RunHistory(const ParsedArgs& a, const Globals& g, Result& out, bool& wroteStdout) {
  if (!a.positional.empty()) return Bad("'history' takes no value '" + a.positional.front() + "'");
  records::HistoryQuery query;
  if (const std::string* v = a.Get("device")) query.deviceText = QString::fromStdString(*v);
  if (const std::string* v = a.Get("since"); v && !ParseWhen(*v, query.since))
    return Bad("--since takes a day YYYY-MM-DD or a time YYYY-MM-DDTHH:MM[:SS]");
  if (const std::string* v = a.Get("until"); v && !ParseWhen(*v, query.until))
    return Bad("--until takes a day YYYY-MM-DD or a time YYYY-MM-DDTHH:MM[:SS]");
  if (const std::string* v = a.Get("limit")) {
    long n = 0;
    if (!ParseLong(*v, n) || n <= 0 || n > 100000000) return Bad("--limit takes a count above 0");
    query.limit = static_cast<int>(n);
  }
  const auto where = Where(g);
  if (!where) return Bad("--database: " + where.status.error.toStdString());
  records::CDeviceHistory history;
  if (const records::Status opened = history.Open(where.value); !opened)
    return {kFileFailed, opened.error.toStdString()};
  CListing listing(g.json);
  std::string& text = listing.text();
  if (g.json) {
    text += "{\"database\":";
    CListing::Json(text, history.description());
    text += ",\"changes\":[";
  }
  const records::Status read = history.ForEachChange(
      query, [&](const records::ChangeRecord& c, const records::ChangeParts& parts) {
        listing.Add(c, parts);
      });
  if (!read) return {kFileFailed, read.error.toStdString()};
  if (g.json) text += "]}\n";
  if (!g.json && listing.count() == 0) text = "No changes recorded.\n";
  listing.Write(stdout);
  std::fflush(stdout);
  wroteStdout = true;
  (void)out;
  return {};
}

namespace {
// Longer than the writer gives one record, so that a slow server still gets it.
constexpr int kSettleMs = records::CHistoryWriter::kRecordLimitMs + 2000;
}  // namespace

CHistoryHook::CHistoryHook(const Globals& g) {
  const auto where = Where(g);
  usable_ = where.ok();  // checked before the port opened
  if (usable_) recorder_.SetLocator(where.value);
  recorder_.SetProgram(QStringLiteral("cli"));
  recorder_.SetFailureHandler([this](const QString& why) {
    failures_ << why;
    std::fprintf(stderr, "quillon-cli: warning: %s\n", why.toLocal8Bit().constData());
  });
  watch_.SetObserver(&recorder_);
}

CHistoryHook::~CHistoryHook() {
  if (session_) session_->runner().SetChangeWatch(nullptr);
}

void CHistoryHook::Attach(CSession& session) {
  if (!usable_) return;
  session_ = &session;
  recorder_.SetPlace(QString::fromStdString(session.portLabel()));
  session.runner().SetChangeWatch(&watch_);
  recorder_.Start();  // what an earlier run left waiting goes while the device is asked
}

void CHistoryHook::Finish(const std::string& command, const ParsedArgs& args,
                          const Outcome& outcome, CSession& session, Result& result) {
  // A whole configuration was read: 'config --out' kept it in a file, 'compare' set
  // it beside one (exit 1 when they differ, the reading itself went well).
  const bool wholeRead = (command == "config" && args.Get("out") && outcome.status == kDone) ||
                         (command == "compare" && session.answered() &&
                          result.json.contains(QStringLiteral("differences")));
  if (usable_ && wholeRead) {
    SensorTypeTable table;
    table.Build();
    DeviceConfiguration c = ConfigurationFromRecord(session.record(), table);
    c.readTime = ConfigTimeNow();
    c.readPort = session.portLabel();
    recorder_.RecordSnapshot(records::KeyOf(session.record()), ConfigurationToJson(c));
  }
  // The records go to the database while the command ends; one that cannot go in
  // time waits in the queue file for the next run, and is said so.
  const records::QueueState queue = recorder_.Settle(kSettleMs);
  if (usable_ && queue.waiting > 0) {
    QString text = recorder_.WaitingText();
    if (text.isEmpty())
      text = QStringLiteral("%1 record(s) still on their way to the device history; kept in %2 "
                            "and written by the next run")
                 .arg(queue.waiting)
                 .arg(recorder_.queuePath());
    failures_ << text;
    std::fprintf(stderr, "quillon-cli: warning: %s\n", text.toLocal8Bit().constData());
    result.json.insert(QStringLiteral("history_waiting"), queue.waiting);
  }
  if (failures_.isEmpty()) return;
  QJsonArray errors;
  for (const QString& why : failures_) errors.append(why);
  result.json.insert(QStringLiteral("history_errors"), errors);
}

}  // namespace cli
