#include "CliHistory.h"

#include <QHash>
#include <QJsonArray>
#include <cstdio>
#include <ctime>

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

// The listing is built as one text and written once: 100,000 changes are a few
// megabytes, and per-line conversions would cost more than the reading.
void Json(QString& out, const QString& text) {
  out += QLatin1Char('"');
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == '"' || u == '\\') {
      out += QLatin1Char('\\');
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(u));
      out += QLatin1String(escaped);
    } else {
      out += c;
    }
  }
  out += QLatin1Char('"');
}

// "2026-12-15T08:00:00.123Z"
void UtcTime(QString& out, const QDateTime& time) {
  const qint64 ms = time.toMSecsSinceEpoch();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ\"", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  out += QLatin1String(text);
}

// "2026-12-15 09:00:00" in the computer's time zone.
void LocalTime(QString& out, const QDateTime& time) {
  const std::time_t seconds = static_cast<std::time_t>(time.toMSecsSinceEpoch() / 1000);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  char text[24];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  out += QLatin1String(text);
}

// A device's key as printed, worked out once per device.
const QString& KeyText(const records::DeviceKey& key) {
  static QHash<quint64, QString> texts;
  const quint64 id = (quint64(quint32(key.manufacturer)) << 48) ^
                     (quint64(quint32(key.deviceType)) << 24) ^ key.deviceId;
  auto it = texts.find(id);
  if (it == texts.end()) it = texts.insert(id, key.Text());
  return *it;
}

void JsonChange(QString& out, const records::ChangeRecord& c) {
  out += QLatin1String("{\"id\":");
  out += QString::number(c.id);
  out += QLatin1String(",\"time\":");
  UtcTime(out, c.origin.time);
  out += QLatin1String(",\"user\":");
  Json(out, c.origin.user);
  out += QLatin1String(",\"computer\":");
  Json(out, c.origin.computer);
  out += QLatin1String(",\"place\":");
  Json(out, c.origin.place);
  out += QLatin1String(",\"program\":");
  Json(out, c.origin.program);
  out += QLatin1String(",\"manufacturer_id\":");
  out += QString::number(c.device.manufacturer);
  out += QLatin1String(",\"expanded_device_type\":");
  out += QString::number(c.device.deviceType);
  out += QLatin1String(",\"device_id\":");
  out += QString::number(c.device.deviceId);
  out += QLatin1String(",\"tag\":");
  Json(out, c.device.tag);
  out += QLatin1String(",\"field\":");
  Json(out, c.field);
  out += QLatin1String(",\"old\":");
  if (c.oldKnown)
    Json(out, c.oldValue);
  else
    out += QLatin1String("null");
  out += QLatin1String(",\"new\":");
  Json(out, c.newValue);
  out += QLatin1String(",\"command\":");
  out += QString::number(c.command);
  out += QLatin1String(",\"response_code\":");
  out += QString::number(c.responseCode);
  out += QLatin1String(",\"outcome\":\"");
  out += records::OutcomeText(c.outcome);
  out += QLatin1String("\"}");
}

void TextChange(QString& out, const records::ChangeRecord& c) {
  LocalTime(out, c.origin.time);
  out += QLatin1String("  ");
  out += c.origin.user;
  out += QLatin1Char('@');
  out += c.origin.computer;
  out += QLatin1String("  ");
  if (!c.device.tag.isEmpty()) {
    out += c.device.tag;
    out += QLatin1Char(' ');
  }
  out += KeyText(c.device);
  out += QLatin1String("  ");
  out += c.field;
  out += QLatin1String(": ");
  out += c.oldKnown ? c.oldValue : QStringLiteral("?");
  out += QLatin1String(" -> ");
  out += c.newValue.isEmpty() && c.field.endsWith(QLatin1String("range_value"))
             ? QStringLiteral("(the live value)")
             : c.newValue;
  out += QLatin1String("  ");
  out += records::OutcomeText(c.outcome);
  if (c.responseCode != 0) {
    out += QLatin1String(" (response code ");
    out += QString::number(c.responseCode);
    out += QLatin1Char(')');
  }
  out += QLatin1String("  command ");
  out += QString::number(c.command);
  if (!c.origin.place.isEmpty()) {
    out += QLatin1String("  ");
    out += c.origin.place;
  }
  out += QLatin1Char('\n');
}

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
  QString text;
  text.reserve(1 << 20);
  std::size_t count = 0;
  if (g.json) {
    text += QLatin1String("{\"database\":");
    Json(text, history.description());
    text += QLatin1String(",\"changes\":[");
  }
  const records::Status read = history.ForEachChange(query, [&](const records::ChangeRecord& c) {
    if (g.json) {
      if (count) text += QLatin1Char(',');
      JsonChange(text, c);
    } else {
      TextChange(text, c);
    }
    ++count;
  });
  if (!read) return {kFileFailed, read.error.toStdString()};
  if (g.json) text += QLatin1String("]}\n");
  if (!g.json && count == 0) text = QStringLiteral("No changes recorded.\n");
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
  std::fflush(stdout);
  wroteStdout = true;
  (void)out;
  return {};
}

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
  if (failures_.isEmpty()) return;
  QJsonArray errors;
  for (const QString& why : failures_) errors.append(why);
  result.json.insert(QStringLiteral("history_errors"), errors);
}

}  // namespace cli
