// The subcommands of quillon-cli: their help texts, then the table that names each
// command's options, checks and handler.
#include "CliTable.h"

#include "CliChecks.h"
#include "CliConfig.h"
#include "CliHistory.h"

namespace cli {

namespace {

// Each usage text is a raw string with the delimiter ~ and ends in a newline. CommandUsage appends
// another newline, which leaves a blank line, and then the pointer to --help. ports is a local
// command: its handler gets no session.
constexpr char kPorts[] = R"~(Usage: quillon-cli [--json] ports
Lists the port names COM1 to COM16 with the device path each stands for (after the
QUILLON_COM<n> and QUILLON_PORT_DIR overrides and the settings' [Ports] table) and
whether it opens; when it does not, why: missing, busy, permission denied.
JSON: {"ports": [{"name", "path", "opens", "reason"}, ...]}
)~";

// In the option list, true means the option takes a value, as "to" does here. Options such as
// force, with-identity and as-left are flags and carry false. search's value is checked by
// CheckSearch.
constexpr char kSearch[] = R"~(Usage: quillon-cli [--port NAME] [--json] search [--to N]
Polls the addresses 0 to 15 (or 0 to N; HART 6 and 7 devices also take 16 to 63)
with command 0 and lists those where a device answers. An address without a device
takes about a second: command 0 goes twice, and an attempt ends when no device can
start an answer any more.
JSON: {"addresses": [0, 3]}
)~";

// get has no options of its own and no check. It reads only, so it is among the commands that take
// several ports.
constexpr char kGet[] = R"~(Usage: quillon-cli [--port NAME] [--address N] [--json] get
Reads the live values: commands 0, 1, 2.
JSON: {"pv", "unit", "current", "percent"}
)~";

// identify and vars share RunIdentify. A run handler receives the command name as its first
// parameter (report's lambda shows that signature), which is what distinguishes the two.
constexpr char kIdentify[] = R"~(Usage: quillon-cli [--port NAME] [--address N] [--json] identify
Who the device is, for any maker's HART 5, 6 or 7 device: commands 0, 13 (and 20,
the long tag, from HART 6 on). 'family' says whether it is this tool's transmitter
family, which alone gets the device-specific commands; any other device gets the
universal and common-practice commands only.
JSON: {"hart_revision", "manufacturer_id", "manufacturer", "expanded_device_type",
       "device_id", "device_revision", "software_revision", "hardware_revision", "tag",
       "long_tag" (HART 6/7), "min_preambles_to_device", "min_preambles_from_device",
       "config_change_counter", "extended_device_status" (HART 6/7),
       "private_label_id", "device_profile" (HART 7), "family": "quillon"|"universal"}
)~";

// vars has the same handler as identify. Both read only and both appear in the several-ports list.
constexpr char kVars[] = R"~(Usage: quillon-cli [--port NAME] [--address N] [--json] vars
Reads the dynamic variables of any device: commands 0, 3, 2.
JSON: {"pv", "sv", "tv", "qv": {"value", "unit", "unit_code"} or null where the
       device has none, "current", "percent"}
)~";

// This is the device's version, read with command 162. The program's own version comes from the
// --version option described in kProgramMiddle.
constexpr char kVersion[] = R"~(Usage: quillon-cli [--port NAME] [--address N] [--json] version
Reads the device's software version: commands 0, 162.
JSON: {"version"}
)~";

// info has no check and reads only, so SeveralPortsText lists it among the commands that take
// several ports.
constexpr char kInfo[] = R"~(Usage: quillon-cli [--port NAME] [--address N] [--json] info
Reads the identification: commands 0, 12, 13, 16, and 20 on a HART 6 or 7 device.
JSON: {"tag", "descriptor", "message", "date" (YYYY-MM-DD), "final_assembly",
"long_tag" (HART 6 and 7)}
)~";

// Four value options, each checked by CheckWriteInfo. The entry carries kChanges, so a command
// line naming several ports is turned away.
constexpr char kWriteInfo[] = R"~(Usage: quillon-cli [GLOBAL OPTIONS] write-info [--tag T] [--descriptor D]
                  [--message M] [--date YYYY-MM-DD]
Changes only the fields given: reads the others first (commands 0, 12, 13), then
writes all of them (commands 0, 17, 18). The device keeps up to 8 characters of the
tag, 16 of the descriptor and 32 of the message, in upper case, of A-Z, 0-9, blank
and !"#$%&'()*+,-./:;<=>?@[\]^_; longer texts or other characters are refused.
JSON: {"tag", "descriptor", "message", "date"} as written.
)~";

// The hexadecimal number follows the command name and is checked by CheckWriteFinalAssembly. The
// entry carries kChanges.
constexpr char kWriteFinalAssembly[] = R"~(Usage: quillon-cli [GLOBAL OPTIONS] write-final-assembly HEX
Writes the final assembly number, 1 to 6 hexadecimal digits: commands 0, 19.
JSON: {"final_assembly"}
)~";

// The new address follows the command name and is checked by CheckSetAddress. Since the device's
// address changes, later runs must name it with --address NEW.
constexpr char kSetAddress[] = R"~(Usage: quillon-cli [--port NAME] [--address N] [--json] set-address NEW
Gives the device at --address the polling address NEW, 0 to 15: commands 0, 6.
Later commands reach it with --address NEW.
JSON: {"address"}
)~";

// config is one of the two entries with outPerPort. With several ports the single --out becomes
// one file per port, built by PortFileName: --out conf.json with COM3 gives conf-COM3.json.
constexpr char kConfig[] = R"~(Usage: quillon-cli [--port NAME] [--address N] [--json] config [--out FILE]
Reads the sensor and output configuration: commands 0, 15, 147, 146.
With --out FILE: reads the whole configuration (commands 0, 15, 147, 146, 12, 13, 16)
and keeps it in FILE, a device configuration file (JSON) that 'compare' and 'restore'
take, and the window's File menu too; prints every field. With several --port one
file a device, named as 'record' names its files.
JSON: {"sensor1_type", "sensor1_wires", "sensor1_offset", "sensor2_type",
       "sensor2_wires", "sensor2_offset", "work_mode", "output_sensor",
       "lower_range", "upper_range", "unit", "damping", "display_mode",
       "decimals", "alarm"}; what does not apply is null.
)~";

// The ~ delimiter matters here: type names such as "Ni 100(5000ppm/K)" contain )" which would end
// a plain R"( string. All fourteen options take values, and CheckConfigure checks them.
constexpr char kConfigure[] = R"~(Usage: quillon-cli [GLOBAL OPTIONS] configure [OPTION]...
Reads the configuration, changes what the options say, checks it as the sensor
setup page does, then writes it and resets the device: commands 0, 35, 186, 187, 42.
  --sensor1-type NAME        sensor 1 input type
  --sensor2-type NAME|none   sensor 2 input type; none for a single sensor
  --sensor1-wires 2|3|4      wiring of a resistance input
  --sensor2-wires 2|3|4
  --work-mode MODE           two sensors: backup, average, difference, independent
  --output-sensor 1|2        independent mode: the sensor that drives the output
  --sensor1-offset X         offsets in output units
  --sensor2-offset X
  --lower-range X            output range (the 4 mA and 20 mA values)
  --upper-range X
  --unit UNIT                output unit: C (degrees Celsius), K, F, Ohm, mV
  --display-mode MODE        pv, current or percent
  --decimals N               decimals on the display, 0 to 3
  --alarm high|low           loop current on a sensor fault: >=22mA or <=3.6mA
Choosing a type sets the output range and unit to the type's limits (the sensor
that drives the output) and the wiring to 3 wires where it applies; the options
for range, unit and wiring given as well take precedence.
Types: PT100, PT500, PT1000, Cu50, Cu100, "Ni 100(5000ppm/K)", "Ni 500(5000ppm/K)",
"Ni 1000(5000ppm/K)", "Ni 100(6180ppm/K)", "Ni 500(6180ppm/K)", "Ni 1000(6180ppm/K)",
"Type B", "Type E", "Type J", "Type K", "Type N", "Type R", "Type S", "Type T",
"Type C", "Type D", 0...400R, 0...2000R, -10...75mV, -100...100mV, -500...500mV,
-1000...1000mV.
Refused before anything is sent: a span below 10, 4-wire inputs with two sensors,
two sensors of different kinds outside independent mode.
JSON: the configuration written, with the keys of 'config'.
)~";

// compare shares CheckConfigFile and RunConfigFile with restore. compare only reads, so it takes
// several ports; restore writes and carries kChanges.
constexpr char kCompare[] = R"~(Usage: quillon-cli [--port NAME] [--address N] [--json] compare FILE
Reads the device (commands 0, 15, 147, 146, 12, 13, 16) and sets every field of the
configuration file FILE beside it; differing fields are marked *. A file that is not
valid is refused, naming the key and the reason, before the port opens. Keys of a
newer version of the file are kept and reported. What the device is (manufacturer,
type, id, revisions) is shown but makes no difference.
Exit status 0 when they are equal, 1 when they differ (or the device did not answer).
JSON: {"equal", "differences": [{"field", "file", "device", "differs"}], "fields": [...],
       "other_kind", "unknown_keys"}
)~";

// Both of restore's options are flags, marked false in its option list. It uses the same check and
// handler as compare.
constexpr char kRestore[] = R"~(Usage: quillon-cli [GLOBAL OPTIONS] restore FILE [--with-identity] [--force]
Writes the configuration file FILE into the device: reads the device, writes only the
fields that differ, with the checks and batches of the pages (sensors: 0, 35, 186,
187, 42 without the writes that change nothing; damping: 0, 34; identification: 0,
17, 18; final assembly number: 0, 19; polling address: 0, 6), then reads it back.
  --with-identity   also the tag, descriptor, message, date and polling address
                    (left alone otherwise: a file often clones one device into many)
  --force           write into a device of another type or revision than the file's
Each field ends as written, unchanged, refused (the device did not take it), not
sent (an earlier command of its batch failed), skipped (identity without the
option) or unconfirmed (the read-back failed). Exit status 0 when nothing was
refused, not sent or unconfirmed, else 1.
JSON: {"fields": [{"field", "file", "device_before", "result", "detail"}], "written",
       "unchanged", "refused", "not_sent", "skipped", "unconfirmed", "read_back"}
)~";

// loop-test and loop-exit share RunLoopCurrent. Only loop-test has a check, CheckLoopTest, and a
// current after its name.
constexpr char kLoopTest[] = R"~(Usage: quillon-cli [GLOBAL OPTIONS] loop-test MA
Fixes the loop current at MA, 3.8 to 20.5 mA: commands 0, 40. The output stays
fixed until 'loop-exit', a trim or a reset.
JSON: {"fixed_current"}
)~";

// loop-exit has no check and no value; per its text it sends 0 mA to release the loop.
constexpr char kLoopExit[] = R"~(Usage: quillon-cli [GLOBAL OPTIONS] loop-exit
Ends the loop test: the output follows the process again (commands 0, 40 with 0 mA).
JSON: {"fixed_current": 0}
)~";

// zero and gain both take values and are checked by CheckTrim. The command changes the output, so
// the entry carries kChanges.
constexpr char kTrim[] = R"~(Usage: quillon-cli [GLOBAL OPTIONS] trim --zero MA --gain MA
Trims the output with the reference meter's readings at the 4 mA point (--zero,
3.0 to 6.0 mA) and at the 20 mA point (--gain, 18.0 to 22.0 mA), then ends the loop
test: commands 0, 45, 46, 40. Take the readings with 'loop-test 4' and 'loop-test 20'.
JSON: {"trim_zero", "trim_gain"}
)~";

// lower or upper follows the command name and is checked by CheckRerange.
constexpr char kRerange[] = R"~(Usage: quillon-cli [GLOBAL OPTIONS] rerange lower|upper
Makes the value the device measures now the lower range value (4 mA, commands 0, 37)
or the upper range value (20 mA, commands 0, 36).
JSON: {"rerange"}
)~";

// reset has neither options nor a check, yet carries kChanges.
constexpr char kReset[] = R"~(Usage: quillon-cli [GLOBAL OPTIONS] reset
Resets the device: commands 0, 42.
JSON: {"reset": true}
)~";

// record is the only entry with keepsOnCtrlC, and one of two with outPerPort. It writes files but
// does not change the device, so it takes several ports, each recording into the file PortFileName
// names.
constexpr char kRecord[] = R"~(Usage: quillon-cli [GLOBAL OPTIONS] record [--mode all|pv|current|percent]
                  [--period S] (--count N | --duration S) --out FILE.tdd
Samples as the trend page does and writes a trend history file. The first batch
reads the range and unit too (all: 0, 15, 1, 2; pv: 0, 15, 1; current and percent:
0, 2); the next ones only the values, S whole seconds (default 2) after the end of
the one before. --count N ends after N batches, --duration S after S seconds.
Ctrl+C ends the recording early; the file is written at the end, on Ctrl+C, when the
device stops answering, and every minute meanwhile, so nothing recorded is lost. An
older file of that name is replaced only by a complete new one. On a terminal a
progress line goes to standard error (with one port).
With several --port every device is recorded at once, each into a file of its own:
the port goes before the extension of FILE.tdd, its characters other than letters,
digits, '.' and '_' made '-' (--out night.tdd with COM3 and /dev/ttyUSB0:
night-COM3.tdd and night-dev-ttyUSB0.tdd).
JSON: {"file", "samples": {"pv", "current", "percent"}, "interrupted"}
)~";

// loop-check holds the loop current at each point, so it carries kChanges even though it ends by
// releasing the loop.
constexpr char kLoopCheck[] = R"~(Usage: quillon-cli [GLOBAL OPTIONS] loop-check [--points MA,MA,...]
                  [--measured MA,MA,...] [--tolerance T] [--as-left]
Checks the loop output against a reference meter: fixes the loop current at each
point (commands 0, 40; default 4,12,20, each 3.8 to 20.5 mA), takes the meter's
reading, and judges it against the tolerance: mA (0.02) or per cent of the 16 mA
span (0.1%, the default). Without --measured each reading is asked for on standard
input once its point is fixed (an empty line or Ctrl+C cancels). The loop is
released at the end, on a failure and on Ctrl+C (commands 0, 40 with 0 mA).
--as-left marks the check made after a trim; as found otherwise.
Exit status 0 when every point passed and the loop was released, else 1.
JSON: {"check": "loop", "phase", "tolerance", "tolerance_abs", "unit", "planned",
       "points": [{"set", "measured", "error", "error_percent", "pass"}],
       "complete", "released", "pass"}
)~";

// sensor-check only reads, yet it takes one port (kAsks), since each reference may be typed on
// standard input for the one device.
constexpr char kSensorCheck[] = R"~(Usage: quillon-cli [GLOBAL OPTIONS] sensor-check [--reference T,T,...]
                  [--count N] [--tolerance T] [--as-left]
Checks the sensor against a reference thermometer: at each point reads the primary
variable (commands 0, 1) and judges it against the reference temperature, with a
tolerance in the PV's unit (default 0.5). --reference gives the references of points
taken one after another at once; without it each is asked for on standard input
(--count N points, default 1), to be typed once the sensor has settled.
Exit status 0 when every point passed, else 1.
JSON: as loop-check, with "check": "sensor" and without "error_percent".
)~";

// report carries kOneReport. Its check and run are lambdas because CheckReport and RunReport take
// no command name.
constexpr char kReport[] = R"~(Usage: quillon-cli [GLOBAL OPTIONS] report --out FILE.pdf
Reads the device's identity and configuration (commands 0, 15, 147, 146, 12, 13, 16;
another maker's device with commands 0, 15, 12, 13, 16 and 20) and writes a PDF report: identity and configuration, the latest loop check as a
certificate with pass or fail (as found, and as left after a trim), the latest sensor
check, and the device's recent changes from the device history. In the language of
the window's settings. Needs no display: the report is drawn off screen by
quillon-report, which sits beside quillon-cli.
JSON: {"file", "pages", "device", "changes", "certificate", "history_error"}
)~";

// tdd and history have local handlers: they get no session. SeveralPortsText leaves out local
// entries.
constexpr char kTdd[] = R"~(Usage: quillon-cli tdd export FILE.tdd [--out FILE.csv]
       quillon-cli tdd import FILE.csv --out FILE.tdd
Converts a trend history file to comma-separated text and back. One row a sample:
series (pv, current, percent), time in UTC (2026-12-15T02:44:52Z), value, unit.
A first line "# pv_range,LOW,HIGH,UNIT" keeps the PV range, then the column names.
Values keep every bit, so import then export gives the same text. Without --out,
export writes to standard output.
JSON (with --out): {"file", "samples"}
)~";

// history's options come from HistoryOptions instead of a list written here.
constexpr char kHistory[] = R"~(Usage: quillon-cli [--database ADDRESS] [--json] history [--device ID]
                  [--since DATE] [--until DATE] [--limit N]
Lists the changes kept in the device history, oldest first: every write the window
and the command line made, after the device answered (refusals and writes left
unanswered too), with the time, login name and computer, port or gateway, device,
field, value before and after, command and response code. "?" stands for a value
not read before the write.
--device takes a tag, a device id (decimal or 0x hex) or MANUFACTURER/TYPE/ID as
printed (0x26/0x2608/0x5A0001); --since and --until a day (2026-12-15, from local
midnight) or a time (2026-12-15T08:30); --limit N lists the newest N.
Exit status 4 when the database cannot be opened or read.
JSON: {"database", "changes": [{"id", "time" (UTC), "user", "computer", "place",
       "program", "manufacturer_id", "expanded_device_type", "device_id", "tag",
       "field", "old" (null: not read before), "new", "command", "response_code",
       "outcome": "written" | "warning" | "refused" | "no answer"}, ...]}
)~";

// Why a command takes one port only.
constexpr char kChanges[] = "changes the device, and one slip must never change two devices";
// These are the onePort reasons. Any entry carrying one is turned away with several ports and left
// out of the several-ports help. kChanges marks writes; kAsks and kOneReport mark sensor-check and
// report.
constexpr char kAsks[] = "asks for the readings of one device";
constexpr char kOneReport[] = "writes the report of one device";

// The head ends right after --port's description. SeveralPortsText continues it at column 17,
// where option texts start ("  --port NAME    " is 17 characters wide).
const char kProgramHead[] = R"~(Usage: quillon-cli [--port NAME] [--address N] [--json] COMMAND [ARGS]
Talks to a HART temperature transmitter through a HART modem, as the Quillon window
does: the same command batches, checks and files, for scripts and headless logging.

Global options:
  --port NAME    COM1 to COM16 as the window names them (QUILLON_COM<n>,
                 QUILLON_PORT_DIR and the settings' [Ports] table apply), or a device
                 path such as /dev/ttyUSB0 or a pseudo-terminal. Default: the port
                 stored in the settings, else the first of COM1 to COM16 that opens.
                 hartip://HOST[:PORT] (UDP) or hartip+tcp://HOST[:PORT] reaches the
                 device through a HART-IP gateway or multiplexer (port 5094 if none).
)~";

// Then the commands that take several ports, from the table.

const char kProgramMiddle[] = R"~(  --address N    polling address of the device, 0 to 15 (default 0)
  --secondary    talk as the secondary master (a handheld's role), for a loop whose
                 primary master is a control system or a multiplexer; the settings'
                 MasterRole=secondary does the same
  --json         print one JSON object on standard output (also for a failure:
                 {"error", "status"}); without it, aligned lines. With several
                 ports a list of them, one a port, each with its "port" (and its
                 own "error" and "status"); without it each port's lines under
                 a heading "== PORT ==".
  --trace        write every frame of the session to standard error: time, TX/RX,
                 command, attempt or answer (response code, device status, or why
                 it was turned away), windows and bytes
  --trace-file FILE  the same to FILE; with --json one JSON object a line
  --database ADDRESS  where the device history is kept: a file, or
                 postgresql://USER@HOST[:PORT]/DATABASE for a server the team shares
                 (the password comes from ~/.pgpass, PGPASSFILE or PGPASSWORD, never
                 from the address). Default: the settings' "Database", else
                 $XDG_DATA_HOME/Quillon/history.sqlite. Every write a command makes
                 is kept there after the device answered.
  -h, --help     this text; COMMAND --help for a command's own
  --version      the program's own version ('version' reads the device's)

Commands:
)~";

// The tail comes after the command listings. Its opening newline leaves a blank line after the
// last listing.
const char kProgramTail[] = R"~(
Messages come in the language chosen in the window's settings.

Exit status:
  0  done
  1  the device did not answer or refused
  2  bad usage, or a value the checks refuse
  3  the port could not be opened (missing, busy, permission denied)
  4  a file could not be read or written
With several ports the highest status of any port.
)~";

}  // namespace

// The table is built once, on the first call, as a function-local static, which C++ initialises
// thread-safely. It is returned by reference, so the pointers FindSubcommand hands out stay valid.
// Its order decides both the help listing and the order of names in the several-ports paragraph.
// An entry's missing fields take Subcommand's defaults, and a missing onePort reads as false.
const std::vector<Subcommand>& Subcommands() {
  // In the order 'quillon-cli --help' lists them.
  static const std::vector<Subcommand> kTable = {
      {.name = "ports",
       .options = {},
       .usage = kPorts,
       .listing = "ports                   port names, device paths, whether each opens",
       .local = [](const ParsedArgs&, const Globals&, Result& out, bool&) {
         // The options, globals and bool are unused: ports only lists port names.
         return RunPorts(out);
       }},
      {.name = "search",
       .options = {{"to", true}},
       .usage = kSearch,
       .listing = "search [--to N]         devices at polling addresses 0 to 15",
       .check = CheckSearch, .run = RunSearchCommand},
      {.name = "get",
       .options = {},
       .usage = kGet,
       .listing = "get                     PV, unit, loop current, percent of range",
       .run = RunGet},
      {.name = "identify",
       .options = {},
       .usage = kIdentify,
       .listing = "identify                who the device is (any maker, HART 5, 6 or 7)",
       .run = RunIdentify},
      {.name = "vars",
       .options = {},
       .usage = kVars,
       .listing = "vars                    PV, SV, TV, QV with units, loop current, percent",
       .run = RunIdentify},
      {.name = "version",
       .options = {},
       .usage = kVersion,
       .listing = "version                 software version of the device",
       .run = RunVersion},
      {.name = "info",
       .options = {},
       .usage = kInfo,
       .listing = "info                    tag, descriptor, message, date, final assembly number",
       .run = RunInfo},
      {.name = "write-info",
       .options = {{"tag", true}, {"descriptor", true}, {"message", true}, {"date", true}},
       .usage = kWriteInfo,
       .listing = "write-info [...]        change tag, descriptor, message or date",
       .check = CheckWriteInfo, .run = RunWriteInfo, .onePort = kChanges},
      {.name = "write-final-assembly",
       .options = {},
       .usage = kWriteFinalAssembly,
       .listing = "write-final-assembly HEX",
       .check = CheckWriteFinalAssembly, .run = RunWriteFinalAssembly, .values = 1,
       .onePort = kChanges},
      {.name = "set-address",
       .options = {},
       .usage = kSetAddress,
       .listing = "set-address N           give the device a new polling address",
       .check = CheckSetAddress, .run = RunSetAddress, .values = 1, .onePort = kChanges},
      {.name = "config",
       .options = {{"out", true}},
       .usage = kConfig,
       .listing = "config [--out FILE]     sensor and output configuration; all of it into FILE",
       .run = RunConfig, .outPerPort = true},
      {.name = "compare",
       .options = {},
       .usage = kCompare,
       .listing = "compare FILE            a configuration file beside the device",
       .check = CheckConfigFile, .run = RunConfigFile, .values = -1},
      {.name = "restore",
       .options = {{"with-identity", false}, {"force", false}},
       .usage = kRestore,
       .listing = "restore FILE [...]      write a configuration file's differing fields",
       .check = CheckConfigFile, .run = RunConfigFile, .values = -1, .onePort = kChanges},
      {.name = "configure",
       .options = {{"sensor1-type", true},   {"sensor2-type", true},   {"sensor1-wires", true},
                   {"sensor2-wires", true},  {"work-mode", true},      {"output-sensor", true},
                   {"sensor1-offset", true}, {"sensor2-offset", true}, {"lower-range", true},
                   {"upper-range", true},    {"unit", true},           {"display-mode", true},
                   {"decimals", true},       {"alarm", true}},
       .usage = kConfigure,
       .listing = "configure [...]         change the configuration (checked as in the window)",
       .check = CheckConfigure, .run = RunConfigure, .onePort = kChanges},
      {.name = "loop-test",
       .options = {},
       .usage = kLoopTest,
       .listing = "loop-test MA            fix the loop current",
       .check = CheckLoopTest, .run = RunLoopCurrent, .values = 1, .onePort = kChanges},
      {.name = "loop-exit",
       .options = {},
       .usage = kLoopExit,
       .listing = "loop-exit               end the loop test",
       .run = RunLoopCurrent, .onePort = kChanges},
      {.name = "trim",
       .options = {{"zero", true}, {"gain", true}},
       .usage = kTrim,
       .listing = "trim --zero MA --gain MA   trim the 4 mA and 20 mA points of the output",
       .check = CheckTrim, .run = RunTrim, .onePort = kChanges},
      {.name = "rerange",
       .options = {},
       .usage = kRerange,
       .listing = "rerange lower|upper     take the present value as the 4 mA or 20 mA point",
       .check = CheckRerange, .run = RunRerange, .values = 1, .onePort = kChanges},
      {.name = "reset",
       .options = {},
       .usage = kReset,
       .listing = "reset                   reset the device",
       .run = RunReset, .onePort = kChanges},
      {.name = "loop-check",
       .options = {{"points", true}, {"measured", true}, {"tolerance", true}, {"as-left", false}},
       .usage = kLoopCheck,
       .listing = "loop-check [...]        fix the loop at points, judge the meter's readings",
       .check = CheckCheckCommand, .run = RunCheckCommand, .values = -1, .onePort = kChanges},
      {.name = "sensor-check",
       .options = {{"reference", true}, {"count", true}, {"tolerance", true}, {"as-left", false}},
       .usage = kSensorCheck,
       .listing = "sensor-check [...]      the PV against reference temperatures",
       .check = CheckCheckCommand, .run = RunCheckCommand, .values = -1, .onePort = kAsks},
      {.name = "report",
       .options = {{"out", true}},
       .usage = kReport,
       .listing =
           "report --out FILE.pdf   identity, configuration, loop check certificate, changes",
       .check = [](const std::string&, const ParsedArgs& a) { return CheckReport(a); },
       .run = [](const std::string&, const ParsedArgs& a, const Globals& g, CSession& s,
                 Result& out) { return RunReport(a, g, s, out); },
       .values = -1, .onePort = kOneReport},
      {.name = "record",
       .options = {{"mode", true},
                   {"period", true},
                   {"count", true},
                   {"duration", true},
                   {"out", true}},
       .usage = kRecord,
       .listing = "record ...              record PV, current and percent to a trend file",
       .check = CheckRecordCommand, .run = RunRecord, .outPerPort = true, .keepsOnCtrlC = true},
      {.name = "tdd",
       .options = {{"out", true}},
       .usage = kTdd,
       .listing = "tdd export|import ...   trend file to CSV and back",
       .local = RunTdd},
      {.name = "history",
       .options = HistoryOptions(),
       .usage = kHistory,
       .listing = "history [...]           the changes kept in the device history",
       .local = RunHistory},
  };
  return kTable;
}

// A linear search by exact name. The first match wins, and an unknown name gives nullptr.
const Subcommand* FindSubcommand(const std::string& name) {
  for (const Subcommand& c : Subcommands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

std::string CommandUsage(const std::string& command) {
  const Subcommand* c = FindSubcommand(command);
  // An unknown command gets an empty text. Every real usage text is non-empty, so the caller can
  // tell the two apart.
  if (!c) return {};
  return std::string(c->usage) + "\nGlobal options and exit status: quillon-cli --help\n";
}

namespace {

// "Several --port: ..." wrapped as the option texts are.
std::string SeveralPortsText() {
  // Builds the sentence from the table: every entry that is neither local nor onePort, in table
  // order. Today that is search, get, identify, vars, version, info, config, compare and record.
  // names.back() needs at least one such entry.
  std::string words = "Several --port: the command runs on every port at once, each in a "
                      "session of its own. Taken by";
  std::vector<std::string> names;
  for (const Subcommand& c : Subcommands()) {
    if (!c.local && !c.onePort) names.push_back(c.name);
  }
  // A comma follows every name but the last two. With nine names, i runs from 0 to 7, and compare
  // (i = 7, i + 2 = 9) gets none, giving "config, compare and record".
  for (std::size_t i = 0; i + 1 < names.size(); ++i)
    words += " " + names[i] + (i + 2 < names.size() ? "," : "");
  words += " and " + names.back() +
           "; a command that changes a device takes one port. record and config --out "
           "write one file a device: the port goes before the extension, its characters "
           "other than letters, digits, '.' and '_' made '-' (--out run.tdd: "
           "run-COM3.tdd, run-dev-ttyUSB0.tdd).";
  // 17 is the column where option descriptions start in kProgramHead; 86 is the widest line
  // allowed.
  constexpr std::size_t kIndent = 17, kWidth = 86;
  std::string text, line(kIndent, ' ');
  std::size_t start = 0;
  while (start < words.size()) {
    std::size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(start, end - start);
    // A word moves to a new line only when the line already holds a word and adding a space and
    // the word would pass 86. A word longer than the width still goes alone onto its own line.
    if (line.size() > kIndent && line.size() + 1 + word.size() > kWidth) {
      text += line + "\n";
      line.assign(kIndent, ' ');
    }
    // No space goes after the bare indent; one space goes between words.
    line += (line.size() > kIndent ? " " : "") + word;
    // Skips the single space. After the last word, start passes the end and the loop stops.
    start = end + 1;
  }
  // The last, partly filled line still needs its newline.
  return text + line + "\n";
}

}  // namespace

// The order is: head, the several-ports paragraph, the remaining global options, then one line per
// command in table order, indented by two, then the tail. Each listing string carries its own
// column padding.
std::string ProgramUsage() {
  std::string text = kProgramHead + SeveralPortsText() + kProgramMiddle;
  for (const Subcommand& c : Subcommands()) text += std::string("  ") + c.listing + "\n";
  return text + kProgramTail;
}

}  // namespace cli
