/*
 * Backs the configuration-file commands. LoadConfigArgument checks a file argument. The device
 * commands set the polling address, read the whole configuration through ReadDevice, and then do
 * one of three things: write it to a file, set it beside the file field by field, or write the
 * differing fields back. Restore plans its writes from the file and the first reading. It sends
 * them one command at a time, follows a polling address that moves, reads the device back to
 * confirm, and counts the results per status. Text output goes through Table, which aligns cells
 * by character count; JSON goes into out.json.
 */
#include "SensorSetup.h"
#include "CliConfig.h"

#include <QJsonArray>
#include <algorithm>

#include "ConfigFile.h"

namespace cli {

namespace {

// Each call returns a freshly built table, which ConfigurationFromRecord and the checks of the
// file need.
SensorTypeTable BuiltTable() {
  SensorTypeTable table;
  table.Build();
  return table;
}

Outcome ReadDevice(CSession& s, const SensorTypeTable& table, DeviceConfiguration& out) {
  // Command 0 first: which commands read its configuration depends on the device.
  if (Outcome o = s.Run(batches::kOnline); o.status) return o;
  // The read batch is derived from the record that command 0 just filled, so it must come after
  // the first Run.
  const std::vector<std::uint8_t> read = ConfigurationReadBatch(s.record());
  if (Outcome o = s.Run(std::span<const std::uint8_t>(read)); o.status) return o;
  out = ConfigurationFromRecord(s.record(), table);
  out.readTime = ConfigTimeNow();
  out.readPort = s.portLabel();
  return {};
}

// Characters, not bytes: "°C" is two bytes of UTF-8 but one column.
std::size_t Columns(const std::string& text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For "°C", the bytes C2 B0
  // 43 give 2, because B0 is a continuation byte.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string Padded(std::string text, std::size_t width) {
  const std::size_t columns = Columns(text);
  // A text already as wide as `width` or wider is returned unchanged, never cut.
  if (columns < width) text.append(width - columns, ' ');
  return text;
}

// Aligned columns; the last column unpadded.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may have different lengths, so widths grows to the longest row seen so far, and new
    // columns start at 0.
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Columns(row[i]));
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    // Each cell but the last is padded to its column's width plus 2, so columns are two spaces
    // apart. With a widest cell of 5, "abc" becomes 7 columns.
    for (std::size_t i = 0; i < row.size(); ++i)
      line += i + 1 < row.size() ? Padded(row[i], widths[i] + 2) : row[i];
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Trailing spaces were stripped first, so an empty last cell leaves no padding at the end of
    // the line.
    text += line + "\n";
  }
  return text;
}

void ReportUnknownKeys(const DeviceConfiguration& file, Result& out) {
  if (file.unknown.empty()) return;
  QJsonArray keys;
  std::string shown;
  for (const UnknownKey& u : file.unknown) {
    // A key outside any section is shown bare; otherwise it is shown as "section.key".
    const std::string path = u.section.empty() ? u.key : u.section + "." + u.key;
    keys.append(JsonText(path));
    shown += (shown.empty() ? "" : ", ") + path;
  }
  out.json.insert(QStringLiteral("unknown_keys"), keys);
  out.lines.emplace_back("Kept, not known to this version", shown);
}

}  // namespace

Outcome LoadConfigArgument(const ParsedArgs& a, DeviceConfiguration& file) {
  // Exactly one positional value is accepted; none or two give a usage error.
  if (a.positional.size() != 1) return {kUsage, "give one configuration file"};
  const std::string& path = a.positional[0];
  ConfigFileError error;
  if (LoadConfigurationFile(QString::fromStdString(path), BuiltTable(), file, error)) return {};
  // A file that is not one at all is a file problem; a value the checks refuse is
  // refused like the same value typed on the page.
  const bool whole =
      error.malformed || error.key.empty() || error.key == "format" || error.key == "version";
  // A message with a language key is translated, with the raw reason as its fallback; otherwise
  // the raw reason is used as is.
  std::string text = error.langKey ? Reason(error.langKey, error.reason.c_str()) : error.reason;
  if (!error.key.empty()) text = error.key + ": " + text;
  // A malformed file, or an error on no key, "format" or "version", exits as a file failure. An
  // error on any other key, such as a range the checks refuse, exits as a usage error.
  return {whole ? kFileFailed : kUsage, path + ": " + text};
}

Outcome SaveDeviceConfiguration(const std::string& path, const Globals& g, CSession& s,
                                Result& out) {
  // The address must be set before ReadDevice, because that is the first step that sends commands.
  s.runner().SetPollingAddress(static_cast<std::uint8_t>(g.address));
  const SensorTypeTable table = BuiltTable();
  DeviceConfiguration c;
  if (Outcome o = ReadDevice(s, table, c); o.status) return o;
  // The reason Qt reports for the failed write is appended to the translated message.
  if (QString why; !SaveConfigurationFile(QString::fromStdString(path), c, &why))
    return {kFileFailed, Reason("strFileError", "The file cannot be written.") + " (" + path +
                             ": " + why.toStdString() + ")"};
  out.Add("file", "Written", JsonText(path), path);
  std::vector<std::vector<std::string>> rows;
  // One row per configuration field, holding its path and its value as text, with no header row.
  for (const FieldInfo& info : ConfigFields())
    rows.push_back({FieldPath(info.field), FieldText(c, info.field)});
  out.text = Table(rows);
  return {};
}

Outcome RunCompare(const DeviceConfiguration& file, const Globals& g, CSession& s, Result& out) {
  s.runner().SetPollingAddress(static_cast<std::uint8_t>(g.address));
  DeviceConfiguration device;
  if (Outcome o = ReadDevice(s, BuiltTable(), device); o.status) return o;
  const std::vector<ComparedField> compared = CompareConfigurations(file, device);
  const bool equal = ConfigurationsEqual(compared);
  QJsonArray differences, fields;
  std::vector<std::vector<std::string>> rows{{"", "Field", "File", "Device"}};
  for (const ComparedField& c : compared) {
    const FieldInfo& info = InfoOf(c.field);
    QJsonObject row;
    row.insert(QStringLiteral("field"), JsonText(FieldPath(c.field)));
    row.insert(QStringLiteral("file"), JsonText(c.file));
    row.insert(QStringLiteral("device"), JsonText(c.device));
    row.insert(QStringLiteral("differs"), c.differs);
    fields.append(row);
    // Fields of kind kDevice still appear in "fields" and in the table, but are left out of
    // "differences". The failure count below counts only that array.
    if (c.differs && info.kind != FieldKind::kDevice) differences.append(row);
    // "*" marks a differing row in the text table.
    rows.push_back({c.differs ? "*" : "", FieldPath(c.field), c.file, c.device});
  }
  out.Add("equal", "Equal", equal, equal ? "yes" : "no");
  out.json.insert(QStringLiteral("differences"), differences);
  out.json.insert(QStringLiteral("fields"), fields);
  const bool other = OtherKindOfDevice(file.identity, device.identity);
  out.Add("other_kind", "Another type or revision", other, other ? "yes" : "no");
  ReportUnknownKeys(file, out);
  out.text = Table(rows);
  if (!equal) return {kDeviceFailed, std::to_string(differences.size()) + " field(s) differ"};
  return {};
}

Outcome RunRestore(const DeviceConfiguration& file, const ParsedArgs& a, const Globals& g,
                   CSession& s, Result& out) {
  const bool withIdentity = a.Has("with-identity");
  DeviceRecord& r = s.record();
  s.runner().SetPollingAddress(static_cast<std::uint8_t>(g.address));
  const SensorTypeTable table = BuiltTable();
  DeviceConfiguration before;
  if (Outcome o = ReadDevice(s, table, before); o.status) return o;
  ReportUnknownKeys(file, out);
  // A file from another type or revision is refused unless --force is given. The message names
  // both identities so the user can see what differs.
  if (OtherKindOfDevice(file.identity, before.identity) && !a.Has("force")) {
    return {kUsage, "the device is another type or revision than the file's (manufacturer " +
                        FieldText(before, ConfigField::kManufacturer) + ", type " +
                        FieldText(before, ConfigField::kDeviceType) + ", revision " +
                        FieldText(before, ConfigField::kDeviceRevision) +
                        "; the file: " + FieldText(file, ConfigField::kManufacturer) + ", " +
                        FieldText(file, ConfigField::kDeviceType) + ", " +
                        FieldText(file, ConfigField::kDeviceRevision) +
                        "): give --force to write it all the same"};
  }
  // The write requests are built in a copy of the record, not in the live one. PrepareWriteBack
  // returns a refusal key, or null when every value passes.
  DeviceRecord proposal = r;
  if (const char* key = PrepareWriteBack(file, table, proposal))
    return {kUsage, FieldPath(FieldOfRefusal(key)) + ": " + Reason(key, key)};

  // The plan depends on --with-identity. Commands start at the proposal's polling address.
  WriteBackRun run(PlanWriteBack(file, before, withIdentity), proposal.pollingAddress);
  // Next gives a negative number once no command remains.
  for (int command = run.Next(); command >= 0; command = run.Next()) {
    const Outcome o =
        s.Run(batches::Requests{WriteRequest(static_cast<std::uint8_t>(command), proposal)});
    // An interruption returns at once, without a read-back or result table.
    if (s.interrupted()) return {kDeviceFailed, "interrupted"};
    // Done records success and the device's reply. When it returns an address, the device has
    // moved, and later commands must go to that address.
    if (auto moved = run.Done(o.status == kDone, &s.hart().lastOutcome()))
      s.runner().SetPollingAddress(*moved);
  }
  const bool gone = run.DeviceGone();
  const std::vector<WriteOutcome>& outcomes = run.outcomes();

  DeviceConfiguration after;
  // Read-back is tried only if the device is still there. If it fails, readBack is false and the
  // results are worked out with no after-reading.
  const bool readBack = !gone && ReadDevice(s, table, after).status == kDone;
  const std::vector<WriteResult> results =
      WriteBackResults(file, before, readBack ? &after : nullptr, withIdentity, outcomes);
  QJsonArray rowsJson;
  std::vector<std::vector<std::string>> rows{{"Field", "File", "Device before", "Result", ""}};
  // The results are counted per status, indexed by the status's integer value.
  int counts[6] = {};
  for (const WriteResult& w : results) {
    ++counts[static_cast<int>(w.status)];
    QJsonObject row;
    row.insert(QStringLiteral("field"), JsonText(FieldPath(w.field)));
    row.insert(QStringLiteral("file"), JsonText(FieldText(file, w.field)));
    row.insert(QStringLiteral("device_before"), JsonText(FieldText(before, w.field)));
    row.insert(QStringLiteral("result"), JsonText(WriteStatusName(w.status)));
    if (!w.detail.empty()) row.insert(QStringLiteral("detail"), JsonText(w.detail));
    rowsJson.append(row);
    rows.push_back({FieldPath(w.field), FieldText(file, w.field), FieldText(before, w.field),
                    WriteStatusName(w.status), w.detail});
  }
  out.json.insert(QStringLiteral("fields"), rowsJson);
  const WriteStatus kinds[] = {WriteStatus::kWritten, WriteStatus::kUnchanged,
                               WriteStatus::kRefused, WriteStatus::kNotSent,
                               WriteStatus::kSkipped, WriteStatus::kUnconfirmed};
  for (WriteStatus k : kinds) {
    const int n = counts[static_cast<int>(k)];
    std::string key = WriteStatusName(k);
    // Spaces in a status name become underscores to form its JSON key.
    std::replace(key.begin(), key.end(), ' ', '_');
    out.Add(key.c_str(), WriteStatusName(k), n, std::to_string(n));
  }
  out.Add("read_back", "Read back", readBack, readBack ? "yes" : "no");
  out.text = Table(rows);
  // Only refused, not sent and unconfirmed fields fail the command; unchanged and skipped fields
  // do not.
  const int bad = counts[static_cast<int>(WriteStatus::kRefused)] +
                  counts[static_cast<int>(WriteStatus::kNotSent)] +
                  counts[static_cast<int>(WriteStatus::kUnconfirmed)];
  if (bad) return {kDeviceFailed, std::to_string(bad) + " field(s) not written"};
  return {};
}

}  // namespace cli
