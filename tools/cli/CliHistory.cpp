#include "CliHistory.h"

#include <QJsonArray>
#include <QTimeZone>
#include <cstdio>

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

// JSON string escaping, for the listing written line by line.
void Json(std::string& out, const QString& text) {
  out += '"';
  for (const char c : text.toUtf8()) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void JsonChange(std::string& out, const records::ChangeRecord& c) {
  out += "{\"id\":" + std::to_string(c.id) + ",\"time\":";
  Json(out, c.origin.time.toUTC().toString(Qt::ISODateWithMs));
  out += ",\"user\":";
  Json(out, c.origin.user);
  out += ",\"computer\":";
  Json(out, c.origin.computer);
  out += ",\"place\":";
  Json(out, c.origin.place);
  out += ",\"program\":";
  Json(out, c.origin.program);
  out += ",\"manufacturer_id\":" + std::to_string(c.device.manufacturer) +
         ",\"expanded_device_type\":" + std::to_string(c.device.deviceType) +
         ",\"device_id\":" + std::to_string(c.device.deviceId) + ",\"tag\":";
  Json(out, c.device.tag);
  out += ",\"field\":";
  Json(out, c.field);
  out += ",\"old\":";
  if (c.oldKnown)
    Json(out, c.oldValue);
  else
    out += "null";
  out += ",\"new\":";
  Json(out, c.newValue);
  out += ",\"command\":" + std::to_string(c.command) +
         ",\"response_code\":" + std::to_string(c.responseCode) + ",\"outcome\":";
  Json(out, records::OutcomeText(c.outcome));
  out += '}';
}

void TextChange(std::string& out, const records::ChangeRecord& c) {
  out += c.origin.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
  out += "  ";
  out += (c.origin.user + QLatin1Char('@') + c.origin.computer).toStdString();
  out += "  ";
  out += (c.device.tag.isEmpty() ? QString() : c.device.tag + QLatin1Char(' ')).toStdString();
  out += c.device.Text().toStdString();
  out += "  ";
  out += c.field.toStdString();
  out += ": ";
  out += c.oldKnown ? c.oldValue.toStdString() : std::string("?");
  out += " -> ";
  out += c.newValue.isEmpty() && c.field.endsWith(QLatin1String("range_value"))
             ? std::string("(the live value)")
             : c.newValue.toStdString();
  out += "  ";
  out += records::OutcomeText(c.outcome).toStdString();
  if (c.responseCode != 0) out += " (response code " + std::to_string(c.responseCode) + ")";
  out += "  command " + std::to_string(c.command);
  if (!c.origin.place.isEmpty()) out += "  " + c.origin.place.toStdString();
  out += '\n';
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
  const auto changes = history.Changes(query);
  if (!changes) return {kFileFailed, changes.status.error.toStdString()};

  std::string text;
  text.reserve(changes.value.size() * (g.json ? 330 : 160) + 256);
  if (g.json) {
    text += "{\"database\":";
    Json(text, history.description());
    text += ",\"changes\":[";
    bool first = true;
    for (const records::ChangeRecord& c : changes.value) {
      if (!first) text += ',';
      first = false;
      JsonChange(text, c);
    }
    text += "]}\n";
  } else {
    for (const records::ChangeRecord& c : changes.value) TextChange(text, c);
    if (changes.value.empty()) text = "No changes recorded.\n";
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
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
