#include "HistoryCsv.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

const char kRangeTag[] = "pv_range";
const char kColumns[] = "series,time,value,unit";
const char kPv[] = "pv";
const char kCurrent[] = "current";
const char kPercent[] = "percent";
const char kCurrentUnit[] = "mA";
const char kPercentUnit[] = "%";

std::string Number(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

bool ParseNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
}

// A field as a spreadsheet reads it: quoted when it holds a separator or a quote.
std::string Field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

bool SplitFields(const std::string& line, std::vector<std::string>& fields) {
  fields.clear();
  std::string field;
  std::size_t i = 0;
  for (;;) {
    field.clear();
    if (i < line.size() && line[i] == '"') {
      ++i;
      for (;;) {
        if (i >= line.size()) return false;  // no closing quote
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += line[i++];
      }
      if (i < line.size() && line[i] != ',') return false;
    } else {
      while (i < line.size() && line[i] != ',') field += line[i++];
    }
    fields.push_back(field);
    if (i >= line.size()) return true;
    ++i;  // the comma
  }
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

void PutSeries(std::string& out, const char* name, const std::string& unit,
               const TrendSeries& series) {
  const std::string tail = "," + Field(unit) + "\n";
  for (const TrendSample& s : series) {
    out += name;
    out += ',';
    out += IsoUtcTime(s.time);
    out += ',';
    out += Number(s.value);
    out += tail;
  }
}

}  // namespace

std::string IsoUtcTime(std::uint32_t seconds) {
  const std::int64_t days = seconds / 86400;
  const unsigned rest = seconds % 86400;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02u:%02u:%02uZ",
                static_cast<long long>(y), m, d, rest / 3600, rest / 60 % 60, rest % 60);
  return buffer;
}

bool ParseIsoUtcTime(const std::string& text, std::uint32_t& seconds) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return false;
  }
  auto digits = [&text](std::size_t at, std::size_t n, unsigned& value) {
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
  };
  unsigned y, mo, d, h, mi, s;
  if (!digits(0, 4, y) || !digits(5, 2, mo) || !digits(8, 2, d) || !digits(11, 2, h) ||
      !digits(14, 2, mi) || !digits(17, 2, s)) {
    return false;
  }
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return false;
  // The day must exist in its month: a round trip through the day count tells.
  const std::int64_t days = DaysFromCivil(y, mo, d);
  std::int64_t y2;
  unsigned m2, d2;
  CivilFromDays(days, y2, m2, d2);
  if (y2 != static_cast<std::int64_t>(y) || m2 != mo || d2 != d) return false;
  const std::int64_t total = days * 86400 + h * 3600 + mi * 60 + s;
  if (total < 0 || total > 0xFFFFFFFFLL) return false;
  seconds = static_cast<std::uint32_t>(total);
  return true;
}

std::string HistoryToCsv(const TrendHistory& h) {
  const std::string unit = h.pvUnit.toStdString();
  std::string out = std::string("# ") + kRangeTag + "," + Number(h.pvLow) + "," + Number(h.pvHigh) +
                    "," + Field(unit) + "\n";
  out += kColumns;
  out += '\n';
  PutSeries(out, kPv, unit, h.pv);
  PutSeries(out, kCurrent, kCurrentUnit, h.current);
  PutSeries(out, kPercent, kPercentUnit, h.percent);
  return out;
}

bool HistoryFromCsv(const std::string& text, TrendHistory& h, std::string& error) {
  h = TrendHistory{};
  bool haveRange = false;
  bool haveColumns = false;
  std::vector<std::string> fields;
  std::size_t start = 0;
  int lineNumber = 0;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lineNumber) + ": " + why;
    return false;
  };
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '#') {
      std::string rest = line.substr(1);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      if (rest.rfind(kRangeTag, 0) != 0) continue;  // a remark
      if (haveRange) return fail("a second PV range");
      if (!SplitFields(rest, fields) || fields.size() != 4 || fields[0] != kRangeTag)
        return fail("the PV range is not \"# pv_range,LOW,HIGH,UNIT\"");
      if (!ParseNumber(fields[1], h.pvLow) || !ParseNumber(fields[2], h.pvHigh))
        return fail("the PV range is not a pair of numbers");
      h.pvUnit = QString::fromStdString(fields[3]);
      haveRange = true;
      continue;
    }
    if (!haveColumns) {
      if (line != kColumns)
        return fail(std::string("expected the column names \"") + kColumns + "\"");
      haveColumns = true;
      continue;
    }
    if (!haveRange) return fail("no \"# pv_range\" line before the samples");
    if (!SplitFields(line, fields) || fields.size() != 4)
      return fail("a sample has four fields: series, time, value, unit");
    TrendSeries* series = nullptr;
    std::string unit;
    if (fields[0] == kPv) {
      series = &h.pv;
      unit = h.pvUnit.toStdString();
    } else if (fields[0] == kCurrent) {
      series = &h.current;
      unit = kCurrentUnit;
    } else if (fields[0] == kPercent) {
      series = &h.percent;
      unit = kPercentUnit;
    } else {
      return fail("unknown series \"" + fields[0] + "\" (pv, current or percent)");
    }
    TrendSample sample;
    if (!ParseIsoUtcTime(fields[1], sample.time))
      return fail("the time \"" + fields[1] + "\" is not YYYY-MM-DDTHH:MM:SSZ in 1970..2106");
    if (!ParseNumber(fields[2], sample.value))
      return fail("the value \"" + fields[2] + "\" is not a number");
    if (fields[3] != unit)
      return fail("the unit of a " + fields[0] + " sample is \"" + unit + "\", not \"" + fields[3] +
                  "\"");
    series->push_back(sample);
  }
  if (!haveRange) return fail("no \"# pv_range\" line");
  if (!haveColumns) return fail(std::string("no column names \"") + kColumns + "\"");
  return true;
}
