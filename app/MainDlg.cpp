/*
 * Builds and runs the main window. The constructor builds the menu (with the report, HART-IP and
 * history helpers attached), the toolbar with its period box, the template content that grows with
 * the window, a status bar with three panes and the pages in tabs, then loads languages and ports.
 * Menu entries, tools, the Get button and numbered submenu items all lead to OnCommand by command
 * id, and entries_ and tools_ hold the actions under those ids. Batches run through runner_ and
 * end in ShowProgress with done set, which refreshes the device status pane and greys the value
 * panel when the exchange confirmed nothing. Pane 0 keeps a render function so its text can be
 * redrawn in a new language.
 */
#include "MainDlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "AboutDlg.h"
#include "Batches.h"
#include "ColorLabel.h"
#include "CommLogWindow.h"
#include "ConfigDialogs.h"
#include "DeviceAnswers.h"
#include "DeviceInfo.h"
#include "DialogItems.h"
#include "Encodings.h"
#include "HartIpChoice.h"
#include "HistoryChoice.h"
#include "LanguageUi.h"
#include "HartProtocol.h"
#include "MainTexts.h"
#include "MessageBox.h"
#include "PageBase.h"
#include "Pages.h"
#include "Ports.h"
#include "Profile.h"
#include "ReportActions.h"
#include "Settings.h"
#include "StatusPane.h"
#include "TrendPage.h"
#include "ui_MainDlg.h"

namespace {

// One toolbar entry: the command it triggers, its icon's name under :/icons and its tooltip key.
struct Tool {
  int command;  // -1: separator
  const char* icon;
  const char* tip;  // its key in section "ToolBar"
};

// The toolbar in order; position 6 is the separator between the device tools and the
// trend tools, 14 to 16 frame the period box.
constexpr Tool kTools[] = {
    {kCmdOnline, "137", "IDT_ONLINE"},
    {kCmdSearch, "138", "IDT_SEARCH"},
    {kCmdReset, "136", "IDT_RESET"},
    {kCmdVersion, "140", "IDT_PROINF"},
    {kCmdWeb, "141", "IDT_CONTACT"},
    {kCmdStop, "139", "IDT_STOP"},
    {-1, nullptr, nullptr},
    {kCmdTrendOpen, "143", "IDT_OPEN"},
    {kCmdTrendSave, "144", "IDT_SAVE"},
    {kCmdTrendList, "147", "IDT_HisData"},
    {kCmdTrendAll, "145", "IDT_ALL"},
    {kCmdTrendPv, "148", "IDT_PV"},
    {kCmdTrendCurrent, "149", "IDT_CURRENT"},
    {kCmdTrendPercent, "150", "IDT_PERCENT"},
};

// The box entries and the seconds below run in parallel: entry i shows kPeriods[i] and sets
// kPeriodSeconds[i]; for example, index 4 gives 60.
const char* const kPeriods[] = {"2   sec", "4   sec", "8   sec", "30  sec", "1   min",
                                "2   min", "5   min", "10  min", "30  min"};
constexpr int kPeriodSeconds[] = {2, 4, 8, 30, 60, 120, 300, 600, 1800};

// "2   sec" as the built-in entries are spelt, with the unit of the language in use.
QString PeriodText(int seconds) {
  // From 60 seconds on, the number is given in whole minutes: 120 gives "2" and 1800 gives "30".
  const bool minutes = seconds >= 60;
  const QString number = QString::number(minutes ? seconds / 60 : seconds);
  const QString unit =
      minutes ? LangTextOr("strPeriodMin", "min") : LangTextOr("strPeriodSec", "sec");
  // Padded to four characters before the unit, so 30 gives "30  sec" and 120 gives "2   min", as
  // the table is spelt.
  return number.leftJustified(4, QLatin1Char(' ')) + unit;
}

// The trend page numbers its tools itself, from 31000 in the order of the commands.
int TrendToolId(int command) {
  // kCmdTrendAll gives 31000 and each later command one more; OnCommand calls this only for ids
  // from kCmdTrendAll to kCmdTrendSave.
  return 31000 + (command - kCmdTrendAll);
}

}  // namespace

static void InitResources() {
  // Q_INIT_RESOURCE cannot be used inside a namespace, so it sits in a static function at file
  // scope.
  Q_INIT_RESOURCE(quillon);
}

namespace {

// The window's content is laid out at the template's size; a larger window (maximized)
// gives the room beyond it to the tabs, so the trend charts grow, with the progress bar
// kept under them.
class CGrowWithWindow : public QObject {
 public:
  // Sizes and geometries are captured here, so this object must be created after setupUi has laid
  // the content out at the template's size.
  CGrowWithWindow(QWidget* content, QWidget* tabs, QWidget* progress)
      : QObject(content),
        base_(content->size()),
        tabs_(tabs),
        tabsAt_(tabs->geometry()),
        progress_(progress),
        progressAt_(progress->geometry()) {
    content->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      // Only growth counts, and a smaller size leaves both widgets at their template places. For
      // example, content 100 wider and 50 taller than base makes the tabs 100 wider and 50 taller,
      // while the progress bar moves down 50 and grows 100 wider.
      const QSize extra = static_cast<QWidget*>(watched)->size() - base_;
      const int dx = std::max(0, extra.width()), dy = std::max(0, extra.height());
      tabs_->setGeometry(tabsAt_.adjusted(0, 0, dx, dy));
      progress_->setGeometry(progressAt_.translated(0, dy).adjusted(0, 0, dx, 0));
    }
    // Returns false so that the resize still reaches the content itself.
    return false;
  }

 private:
  QSize base_;
  QWidget* tabs_;
  QRect tabsAt_;
  QWidget* progress_;
  QRect progressAt_;
};

}  // namespace

CMainDlg::CMainDlg(hart::CSession& session, QWidget* parent)
    : QDialog(parent), session_(session), runner_(session) {
  InitResources();
  MarkDialog(this, 102);
  setWindowIcon(QIcon(QStringLiteral(":/icons/128.png")));
  // Title from the software-information file; empty without it.
  setWindowTitle(ReadProfileString(SoftInfPath(), "SoftInf", "Name"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildMenu();
  // The menu bar is placed above the layout's items rather than added as one of them.
  layout->setMenuBar(menuBar_);
  BuildToolBar();
  layout->addWidget(toolBar_);

  auto* content = new QWidget(this);
  Ui::MainDlg ui;
  ui.setupUi(content);
  // The template size becomes the minimum, so the content never shrinks below the base that
  // CGrowWithWindow measures from.
  content->setMinimumSize(content->size());
  new CGrowWithWindow(content, ui.c1000, ui.c1001);
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  AdoptTemplateIds(content);
  // A larger (maximized) window grows the content (its tabs and charts), never the status bar.
  layout->addWidget(content, 1);
  tabs_ = ui.c1000;
  progress_ = ui.c1001;
  pvLabel_ = ui.c1004;
  currentLabel_ = ui.c1006;
  percentLabel_ = ui.c1007;
  // This template button runs kCmdGet through OnCommand, just like a menu entry.
  connect(ui.c1005, &QPushButton::clicked, this, [this] { OnCommand(kCmdGet); });

  statusBar_ = new QStatusBar(this);
  statusBar_->setSizeGripEnabled(false);
  statusBar_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Pane 0 stretches and elides the runner's status text. The permanent widgets go to the right in
  // the order they are added: the device status pane, then pane 1 with the port name.
  pane0_ = new CElidedLabel(statusBar_);
  pane1_ = new QLabel(statusBar_);
  // Wide enough for "COM16" in the dialog font.
  pane1_->setMinimumWidth(56);
  deviceStatus_ = new CDeviceStatusPane(statusBar_);
  SetItemId(deviceStatus_, kDeviceStatusPane);
  statusBar_->addWidget(pane0_, 1);
  statusBar_->addPermanentWidget(deviceStatus_);
  statusBar_->addPermanentWidget(pane1_);
  layout->addWidget(statusBar_);

  // Languages load before the pages are created, which is why SelectLanguage tests sensorPage_
  // before using it.
  LoadLanguages();

  // Pages are made in this order; the tabs show them in another.
  currentPage_ = new CCurrentPage(runner_, tabs_);
  sensorPage_ = new CSensorPage(runner_, tabs_);
  infoPage_ = new CInfoPage(runner_, tabs_);
  trendPage_ = new CTrendPage(runner_, tabs_);
  calibPage_ = new CCalibPage(runner_, tabs_);
  tabs_->addTab(sensorPage_, QStringLiteral("1"));
  tabs_->addTab(infoPage_, QStringLiteral("2"));
  tabs_->addTab(currentPage_, QStringLiteral("3"));
  tabs_->addTab(calibPage_, QStringLiteral("4"));
  tabs_->addTab(trendPage_, QStringLiteral("5"));
  new CUniversalPage(runner_, tabs_, {sensorPage_});  // any device's page; shuts the family's own
  tabs_->setCurrentIndex(0);
  connect(tabs_, &QTabWidget::currentChanged, this, &CMainDlg::OnTabChanged);
  // Two seconds matches index 0, which BuildToolBar selected in the period box; OnPeriodChanged
  // updates it after that.
  trendPage_->m_period = 2;
  trendPage_->SetValuePanelSink([this](int which) { OnValuePanelMessage(which); });
  // The trend tools start hidden because tab 0 is shown first; OnTabChanged shows them only for
  // index 4, the trend page.
  ShowTrendTools(false);

  ui.c1002->setPixmap(QPixmap(GetProgramDir() + QStringLiteral("Logo.bmp")));
  pane0_->SetFullText(LangText("strReady"));

  pvLabel_->SetBackColor(QColor(0, 0, 0));
  pvLabel_->SetForeColor(QColor(0, 255, 0));
  pvLabel_->SetPointFont(240, QStringLiteral("MS Serif"));
  for (CColorLabel* l : {currentLabel_, percentLabel_}) {
    l->SetBackColor(QColor(255, 255, 255));
    l->SetForeColor(QColor(0, 0, 255));
    l->SetPointFont(160, QStringLiteral("MS Serif"));
  }

  LoadPorts();
  // From here on the runner sends its status texts to this window as its view; the destructor
  // removes the view again.
  runner_.SetView(this);
  pvLabel_->setText(QStringLiteral("0.0  ") + QString::fromStdString(DegreeCelsiusText()));
  ShowValueMarks();
}

CMainDlg::~CMainDlg() {
  // The session outlives the window: nothing of a batch may call into it once it is gone.
  runner_.SetView(nullptr);
  // A batch that is still running is stopped, so no answer arrives for the window once it is gone.
  if (runner_.busy()) runner_.runner().Stop();
}

QAction* CMainDlg::AddEntry(QMenu* menu, int command, const char* key, const char* english) {
  QAction* action = menu->addAction(QString::fromLatin1(english));
  // entries_ keeps the action under its command id for menuEntry and commandAction; without a key,
  // SetMenuKey is skipped.
  HoldEntry(command, action, key);
  connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
  return action;
}

void CMainDlg::HoldEntry(int command, QAction* action, const char* key) {
  entries_[command] = action;
  if (key) SetMenuKey(action, key);
}

void CMainDlg::BuildMenu() {
  menuBar_ = new QMenuBar(this);
  QMenu* file = menuBar_->addMenu(QStringLiteral("&File"));
  AddEntry(file, kCmdSaveConfig, "IDM_FILE_SAVECONFIG", "Save device configuration...");
  AddEntry(file, kCmdCompareConfig, "IDM_FILE_COMPARECONFIG", "Compare with device...");
  file->addSeparator();
  AddEntry(file, kCmdExit, "IDM_FILE_EXIT", "Exit");
  QMenu* process = menuBar_->addMenu(QStringLiteral("Process"));
  AddEntry(process, kCmdOnline, "IDT_ONLINE", "OnLine");
  AddEntry(process, kCmdSearch, "IDT_SEARCH", "Search");
  AddEntry(process, kCmdReset, "IDT_RESET", "Reset");
  AddEntry(process, kCmdStop, "IDT_STOP", "Stop");
  process->addSeparator();
  AddEntry(process, kCmdVersion, "IDM_VERSION", "Read Device Version")
      ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
  AddEntry(process, kCmdCommLog, "IDT_COMMLOG", "Communication Log");
  process->addSeparator();
  // The trend tools of the toolbar, for the keyboard; usable while the trend tab is
  // shown, as the tools are.
  trendMenu_ = process->addMenu(QStringLiteral("Trend"));
  const struct {
    int command;
    const char* key;
    const char* text;
    QKeySequence keys;
  } kTrend[] = {
      {kCmdTrendOpen, "IDM_TREND_OPEN", "Open Trend File...", QKeySequence(Qt::CTRL | Qt::Key_O)},
      {kCmdTrendSave, "IDM_TREND_SAVE", "Save Trend File...", QKeySequence(Qt::CTRL | Qt::Key_S)},
      {kCmdTrendList, "IDM_TREND_LIST", "Sample List", QKeySequence(Qt::CTRL | Qt::Key_L)},
      {-1, nullptr, nullptr, {}},
      {kCmdTrendAll, "IDM_TREND_ALL", "Record All Trends", QKeySequence(Qt::CTRL | Qt::Key_1)},
      {kCmdTrendPv, "IDM_TREND_PV", "Record PV", QKeySequence(Qt::CTRL | Qt::Key_2)},
      {kCmdTrendCurrent, "IDM_TREND_CURRENT", "Record Loop Current",
       QKeySequence(Qt::CTRL | Qt::Key_3)},
      {kCmdTrendPercent, "IDM_TREND_PERCENT", "Record Percent of Range",
       QKeySequence(Qt::CTRL | Qt::Key_4)},
  };
  for (const auto& item : kTrend) {
    if (item.command < 0) {
      trendMenu_->addSeparator();
      continue;
    }
    QAction* action = AddEntry(trendMenu_, item.command, item.key, item.text);
    action->setShortcut(item.keys);
    // Only Sample List can be checked; OnCommand keeps its check in step with the trend page.
    action->setCheckable(item.command == kCmdTrendList);
  }
  // The report helper adds its own entries to the File and Process menus. HoldEntry only registers
  // them under command ids and does not connect them to OnCommand.
  CReportActions* reports = CReportActions::Attach(this, runner_, file, process);
  HoldEntry(kCmdReport, reports->reportEntry(), "IDM_FILE_REPORT");
  HoldEntry(kCmdHistory, reports->historyEntry(), "IDM_FILE_HISTORY");
  HoldEntry(kCmdLoopCheck, reports->loopCheckEntry(), "IDT_LOOPCHECK");
  QMenu* env = menuBar_->addMenu(QStringLiteral("Envirmont"));
  portMenu_ = env->addMenu(QStringLiteral("Serial Port"));
  HoldEntry(kCmdHartIp, CHartIpChoice::Attach(this, this, session_.engine(), portMenu_)->menuItem(),
            "IDM_PORT_HARTIP");
  // Unlike the report and history entries, the HART-IP entry is connected to OnCommand here as
  // well.
  connect(entries_[kCmdHartIp], &QAction::triggered, this, [this] { OnCommand(kCmdHartIp); });
  env->addSeparator();
  languageMenu_ = env->addMenu(QStringLiteral("Language"));
  // The history database entry goes at the end of the Environment menu, after the Language
  // submenu.
  HoldEntry(kCmdHistoryDatabase, CHistoryChoice::Attach(this, runner_, env)->menuItem(),
            "IDM_ENV_HISTORYDB");
  QMenu* help = menuBar_->addMenu(QStringLiteral("Help"));
  AddEntry(help, kCmdWeb, "IDM_WEB", "Web Site")->setShortcut(QKeySequence(Qt::Key_F1));
  help->addSeparator();
  AddEntry(help, kCmdAbout, "IDM_HELP_ABOUT", "About");
  // A port or a language by its position in its own submenu.
  auto position = [](QAction* a) {
    bool isNumber = false;
    // Entries whose data is not a number give -1, and the handlers below ignore them.
    const int at = a->data().toInt(&isNumber);
    return isNumber ? at : -1;
  };
  // The item whose data is n becomes command kCmdFirstPort + n; for example, data 2 gives
  // kCmdFirstPort + 2.
  connect(portMenu_, &QMenu::triggered, this, [this, position](QAction* a) {
    if (const int at = position(a); at >= 0) OnCommand(kCmdFirstPort + at);
  });
  connect(languageMenu_, &QMenu::triggered, this, [this, position](QAction* a) {
    if (const int at = position(a); at >= 0) OnCommand(kCmdFirstLanguage + at);
  });
}

void CMainDlg::BuildToolBar() {
  toolBar_ = new QToolBar(this);
  SetItemId(toolBar_, 59392);
  toolBar_->setIconSize(QSize(32, 32));
  toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  toolBar_->setStyleSheet(QStringLiteral(
      "QToolBar { border: none; background-image: url(:/icons/142.png); spacing: 2px; }"));
  // An index is used because the trend tools are recognised by position, not by command.
  for (std::size_t i = 0; i < std::size(kTools); ++i) {
    const Tool& tool = kTools[i];
    if (tool.command < 0) {
      toolBar_->addSeparator();
      continue;
    }
    QAction* action =
        toolBar_->addAction(QIcon(QStringLiteral(":/icons/%1.png").arg(tool.icon)), QString());
    // tools_ is indexed by command, which lets commandAction prefer the tool over the menu entry.
    tools_[tool.command] = action;
    SetToolTipKey(action, tool.tip);
    if (tool.command == kCmdTrendList) action->setCheckable(true);
    if (QWidget* button = toolBar_->widgetForAction(action)) {
      button->setMinimumWidth(40);
      button->setMaximumWidth(60);
      // The filter supplies tooltips, read from the language file on each hover.
      button->installEventFilter(this);
    }
    // Entries from index 7 on, after the separator at 6, are the trend tools that ShowTrendTools
    // hides and shows.
    if (i >= 7) trendTools_.append(action);
    connect(action, &QAction::triggered, this, [this, command = tool.command] { OnCommand(command); });
  }
  toolBar_->addSeparator();
  periodBox_ = new QComboBox;
  SetItemId(periodBox_, kPeriodBox);
  periodBox_->setFixedWidth(80);
  for (const char* text : kPeriods) periodBox_->addItem(QString::fromLatin1(text));
  periodBox_->setCurrentIndex(0);
  periodBox_->installEventFilter(this);
  // The box is reached through periodAction_, which carries its tooltip key and is hidden along
  // with the trend tools.
  periodAction_ = toolBar_->addWidget(periodBox_);
  SetToolTipKey(periodAction_, "IDC_COMBOPERIOD");
  toolBar_->addSeparator();
  connect(periodBox_, &QComboBox::currentIndexChanged, this, &CMainDlg::OnPeriodChanged);
}

bool CMainDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QDialog::eventFilter(watched, event);
  // Tips come from the language file each time they are asked for.
  QString tip;
  // The period box's tip is kept on its toolbar action, not on the box.
  if (watched == periodBox_) {
    tip = ToolTipOf(periodAction_);
  } else if (auto* button = qobject_cast<QToolButton*>(watched)) {
    tip = ToolTipOf(button->defaultAction());
  }
  // An empty tip hides any tip already shown; either way the event is consumed, so Qt adds no tip
  // of its own.
  if (tip.isEmpty())
    QToolTip::hideText();
  else
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip,
                       qobject_cast<QWidget*>(watched));
  return true;
}

// Port and language ids are looked up by position among the numbered submenu entries; QList::value
// gives null past the end.
QAction* CMainDlg::commandAction(int id) const {
  // The toolbar's tool where there is one; the menu entry otherwise.
  if (id >= kCmdFirstPort && id <= kCmdLastPort) return portEntries().value(id - kCmdFirstPort);
  if (id >= kCmdFirstLanguage && id <= kCmdLastLanguage)
    return languageEntries().value(id - kCmdFirstLanguage);
  // Fixed commands index the arrays, and an id outside 0 to kCmdCount - 1 gives null.
  if (id < 0 || id >= kCmdCount) return nullptr;
  return tools_[id] ? tools_[id] : entries_[id];
}

QAction* CMainDlg::menuEntry(int id) const {
  return id >= 0 && id < kCmdCount ? entries_[id] : nullptr;
}

namespace {

// The numbered entries of a submenu (the ports and languages), in order.
QList<QAction*> NumberedEntries(const QMenu* menu) {
  QList<QAction*> found;
  for (QAction* a : menu->actions()) {
    bool isNumber = false;
    a->data().toInt(&isNumber);
    // Only entries whose data converts to an int are counted, so positions in the list follow the
    // numbers in the items' data.
    if (isNumber) found << a;
  }
  return found;
}

}  // namespace

QList<QAction*> CMainDlg::portEntries() const {
  return NumberedEntries(portMenu_);
}

QList<QAction*> CMainDlg::languageEntries() const {
  return NumberedEntries(languageMenu_);
}

QString CMainDlg::statusText(int pane) const {
  // Any pane other than 0 reads pane 1.
  return pane == 0 ? pane0_->text() : pane1_->text();
}

void CMainDlg::ShowProgress(int done) {
  // The runner's batch progress. While a search is running and not yet done, it is replaced by a
  // range up to search_.last() + 1, with the asked address as the value.
  BatchProgress p = runner_.ProgressOfBatch(done);
  // A search asks its one command again at each address: it has gone as far as the
  // address it asks.
  if (!done && lastAction_ == kCmdSearch && runner_.busy())
    p = {search_.last() + 1, search_.address()};
  progress_->setRange(0, p.maximum);
  progress_->setValue(p.value);
  // Every batch ends here, whoever ran it and however it ended.
  if (!done) return;
  ShowDeviceStatus();
  // The device did not answer (or the modem went away): nothing on the panel was
  // confirmed. A Get the device refused read nothing either.
  const CommandResult result = session_.engine().lastOutcome().result;
  if (result == CommandResult::kNoAnswer || result == CommandResult::kPortLost ||
      (result == CommandResult::kRefused && lastAction_ == kCmdGet))
    MarkValuesStale();
}

void CMainDlg::ShowDeviceStatus() {
  // The status is taken from the runner and kept, so ApplyLanguage can redraw the pane in another
  // language.
  shownDeviceStatus_ = runner_.TakeStatusToShow();
  deviceStatus_->Show(DeviceStatusContents(runner_.answers(), shownDeviceStatus_));
}

void CMainDlg::SetStatusText(int pane, const QString& text) {
  if (pane == 1) {
    pane1_->setText(text);
    return;
  }
  // Panes other than 0 and 1 are ignored.
  if (pane != 0) return;
  // The runner's own texts, alone or followed by warnings, are said again in the new
  // language when it changes; any other text stays as it was given.
  static const char* const kKeys[] = {"strCommunication", "strOpOK",     "strOpFail",
                                      "strBreak",         "strCfgSaved", "strReady"};
  for (const char* key : kKeys) {
    const QString known = LangText(key);
    // A key with no text in the current language is skipped, because every text would start with
    // an empty string.
    if (known.isEmpty() || !text.startsWith(known)) continue;
    const QString rest = text.mid(known.size());
    // The first matching key wins, and whatever follows it is kept. For example, the strOpFail
    // text plus a warning is redrawn as the new language's strOpFail followed by the same warning.
    return ShowStatus([key, rest] { return LangText(key) + rest; });
  }
  ShowStatus([text] { return text; });
}

void CMainDlg::ShowStatus(std::function<QString()> render) {
  // status_ is kept so ApplyLanguage can call it again after a language change.
  status_ = std::move(render);
  pane0_->SetFullText(status_());
}

void CMainDlg::PortFailed() {
  // Gateway or serial is decided each time the text is drawn, not at the moment the port failed.
  ShowStatus([this] {
    return CHartIpChoice::GatewayOf(session_.engine())
               ? LangTextOr(
                     "strNoGateway",
                     "Not connected: the HART-IP gateway cannot be reached. Nothing was sent.")
               : LangTextOr("strNoPort",
                            "Not connected: the serial port cannot be opened. Nothing was sent.");
  });
  MarkValuesStale();
}

// ---- Value panel marks -----------------------------------------------------------

namespace {

QString ReadingTime(const QDateTime& at) {
  const QDateTime now = QDateTime::currentDateTime();
  // A reading from today shows only the time; an older one shows its date as well.
  return at.date() == now.date() ? at.toString(QStringLiteral("HH:mm:ss"))
                                 : at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

void CMainDlg::MarkValuesRead(int which) {
  // which is 0 for the PV label and 1 for the current and percent labels; any other value does
  // nothing.
  if (which < 0 || which > 1) return;
  valuesReadAt_[which] = QDateTime::currentDateTime();
  valuesStale_[which] = false;
  ShowValueMarks();
}

void CMainDlg::MarkValuesStale() {
  // Both panels are marked together, because a failed exchange confirmed none of them.
  valuesStale_[0] = valuesStale_[1] = true;
  ShowValueMarks();
}

void CMainDlg::ShowValueMarks() {
  const QColor grey(128, 128, 128);
  QDateTime lastGood;
  for (int which : {0, 1}) {
    const bool stale = valuesStale_[which];
    const QDateTime& at = valuesReadAt_[which];
    // The caption names the newest read time among the stale panels only. For example, a stale PV
    // read at 10:00 and stale current read at 10:05 give 10:05; a panel that was never read adds
    // nothing.
    if (stale && at.isValid() && (!lastGood.isValid() || at > lastGood)) lastGood = at;
    QString tip;
    if (!stale)
      tip = LangTextOr("strValueReadAt", "Read from the device at %1.", ReadingTime(at));
    else if (at.isValid())
      tip = LangTextOr("strValueStale",
                       "Not confirmed by the last exchange with the device. Last good reading: "
                       "%1.",
                       ReadingTime(at));
    else
      tip = LangTextOr("strValueNone", "Not read from the device yet: press Get.");
    const QList<CColorLabel*> labels = which == 0
                                           ? QList<CColorLabel*>{pvLabel_}
                                           : QList<CColorLabel*>{currentLabel_, percentLabel_};
    for (CColorLabel* label : labels) {
      // Stale values turn grey, and fresh ones take back the colours the constructor set: green
      // for PV, blue for the other two.
      label->SetForeColor(stale ? grey : which == 0 ? QColor(0, 255, 0) : QColor(0, 0, 255));
      label->setToolTip(tip);
      label->update();
    }
  }
  // The frame's caption says it too, for whoever does not point at the values.
  QString title = LangText("MainDlg", "IDC_STA_INF1");
  if (title.isEmpty()) title = QStringLiteral("Current Value");
  if (lastGood.isValid())
    title +=
        QStringLiteral("  ") +
        LangTextOr("strValuesOld", "(not confirmed: last good reading %1)", ReadingTime(lastGood));
  SetItemText(GetDlgItem(this, kValueGroup), title);
}

void CMainDlg::SetTabText(int index, const QString& text) {
  // An index past the last tab is ignored.
  if (index < tabs_->count()) tabs_->setTabText(index, text);
}

void CMainDlg::ShowTrendTools(bool show) {
  for (QAction* a : trendTools_) {
    a->setVisible(show);
    // Hidden tools are disabled too, and the trend menu entries stay visible but disabled.
    a->setEnabled(show);
  }
  for (QAction* a : trendMenu_->actions()) a->setEnabled(show);
  periodAction_->setVisible(show);
}

void CMainDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Texts are applied again both when the window is shown and when it is hidden.
  ApplyLanguage();
}

void CMainDlg::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  ApplyLanguage();
}

void CMainDlg::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Escape, Return and Enter are swallowed, so the keyboard never closes or accepts this window,
  // which is a QDialog.
  if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter ||
      event->matches(QKeySequence::Cancel)) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CMainDlg::closeEvent(QCloseEvent* event) {
  // Asked first: Cancel changes nothing, and a live recording goes on.
  if (!trendPage_->MaySetRecordingAside()) {
    event->ignore();
    return;
  }
  // No answer may arrive for a page that is gone.
  if (runner_.busy()) OnStop();
  QDialog::closeEvent(event);
}

// ---- Languages -------------------------------------------------------------------

void CMainDlg::LoadLanguages() {
  languages_ = LoadLanguageFiles(this, GetProgramDir());
  // Without language files, the Language submenu stays empty and no language is selected.
  if (languages_.names.isEmpty()) return;
  // Each language under the name it gives itself ("Native"), so that it is found
  // whatever the language in use; the display name where a file gives none.
  QStringList captions;
  for (qsizetype i = 0; i < languages_.names.size(); ++i) {
    const QString native = languages_.natives.value(i);
    captions << (native.isEmpty() ? languages_.names[i] : native);
  }
  FillSubmenu(languageMenu_, 0, kCmdLastLanguage - kCmdFirstLanguage, captions);
  QString stored;
  ReadRegString(QStringLiteral("Language"), stored);
  // The stored choice, which may be empty, is passed to ChooseLanguage.
  currentLanguage_ = ChooseLanguage(languages_, stored);
  SelectLanguage(currentLanguage_);
}

void CMainDlg::SelectLanguage(const QString& name) {
  // The item of the first language of that display name carries the check mark.
  const int index = static_cast<int>(languages_.names.indexOf(name));
  const QList<QAction*> items = languageEntries();
  for (int i = 0; i < items.size(); ++i) {
    items[i]->setCheckable(true);
    items[i]->setChecked(i == index);
  }
  SelectLanguageFile(languages_, name);
  UseQtTranslations(name);
  if (pvLabel_) pvLabel_->setText(SwapCelsius(pvLabel_->text()));
  if (sensorPage_) sensorPage_->RefillUnitList();
}

void CMainDlg::OnLanguageCommand(int id) {
  const int index = id - kCmdFirstLanguage;
  // Only positions among the loaded languages are accepted; higher language ids do nothing.
  if (index < 0 || index >= languages_.names.size()) return;
  currentLanguage_ = languages_.names[index];
  SelectLanguage(currentLanguage_);
  // The choice is stored for the next start, and then every text is applied again.
  WriteRegString(QStringLiteral("Language"), currentLanguage_);
  ApplyLanguage();
}

void CMainDlg::ApplyLanguage() {
  ApplyMainTexts(this, menuBar_, tabs_);
  if (const QString trend = LangText("Menu", "IDS_MENU_TREND"); !trend.isEmpty())
    trendMenu_->setTitle(trend);
  for (CPage* page : std::initializer_list<CPage*>{currentPage_, sensorPage_, infoPage_, trendPage_,
                                                   calibPage_}) {
    if (page) page->ApplyTexts();
  }
  // What the panes say, said again in the language now chosen.
  if (!status_) status_ = [] { return LangText("strReady"); };
  pane0_->SetFullText(status_());
  // The device status pane is redrawn only while visible, from the contents kept in
  // shownDeviceStatus_.
  if (deviceStatus_->isVisible())
    deviceStatus_->Show(DeviceStatusContents(runner_.answers(), shownDeviceStatus_));
  ShowValueMarks();
  // The period box's entries: the number and the language's unit.
  for (int i = 0; i < periodBox_->count() && i < int(std::size(kPeriodSeconds)); ++i)
    periodBox_->setItemText(i, PeriodText(kPeriodSeconds[i]));
  tabs_->update();
  toolBar_->update();
  menuBar_->update();
}

// ---- Ports -----------------------------------------------------------------------

void CMainDlg::LoadPorts() {
  ports_ = ProbePorts(session_.engine());
  FillSubmenu(portMenu_, 0, kCmdLastPort - kCmdFirstPort, ports_);
  QString stored;
  ReadRegString(QStringLiteral("Port"), stored);
  // The last choice was a HART-IP gateway: no serial port is needed.
  if (CHartIpChoice::Of(this)->Restore(stored)) return;
  if (ports_.isEmpty()) {
    // With no serial port, the user is told and no port is chosen.
    ShowMessage(this, QStringLiteral("HART"), LangText("strPortFail"), MsgIcon::Information);
    return;
  }
  currentPort_ = ChoosePort(ports_, stored);
  SelectPort(currentPort_);
}

void CMainDlg::SelectPort(const QString& name) {
  // When CheckSubmenuItem gives a negative result, the port stays as it was.
  if (CheckSubmenuItem(portMenu_, name) < 0) return;
  // The open port is closed and HART-IP set aside before the new port number is set.
  session_.engine().ClosePort();
  CHartIpChoice::Of(this)->UseSerial();
  session_.engine().portNumber = PortNumberFromName(name);
  currentPort_ = name;
  SetStatusText(1, name);
  // Another port, perhaps another device: what the panel shows is not its reading.
  MarkValuesStale();
}

void CMainDlg::OnPortCommand(int id) {
  const int index = id - kCmdFirstPort;
  if (index < 0 || index >= ports_.size()) return;
  SelectPort(ports_[index]);
  // The port is stored only after the user chooses it, not when it is picked at start-up.
  WriteRegString(QStringLiteral("Port"), ports_[index]);
}

// ---- Commands --------------------------------------------------------------------

void CMainDlg::OnCommand(int id) {
  // Ranges are tested first: ports, then languages, then the trend commands, which go to the trend
  // page under its own tool numbers.
  if (id >= kCmdFirstPort && id <= kCmdLastPort) return OnPortCommand(id);
  if (id >= kCmdFirstLanguage && id <= kCmdLastLanguage) return OnLanguageCommand(id);
  if (id >= kCmdTrendAll && id <= kCmdTrendSave) {
    trendPage_->OnToolbarCommand(TrendToolId(id));
    // The trend page holds the Sample List state; after every trend command, both the tool and the
    // menu entry take their check from it.
    const bool listed = trendPage_->IsChecked(TrendToolId(kCmdTrendList));
    for (QAction* a : {tools_[kCmdTrendList], entries_[kCmdTrendList]}) a->setChecked(listed);
    return;
  }
  switch (id) {
    case kCmdHartIp:
      return CHartIpChoice::Of(this)->Choose();
    case kCmdSaveConfig:
      return CConfigActions::Of(this)->Save();
    case kCmdCompareConfig:
      return CConfigActions::Of(this)->Compare();
    case kCmdReport:
      return CReportActions::Of(this)->Report();
    case kCmdHistory:
      return CReportActions::Of(this)->ShowHistory();
    case kCmdLoopCheck:
      return CReportActions::Of(this)->ShowLoopCheck();
    case kCmdHistoryDatabase:
      return CHistoryChoice::Of(this)->Choose();
    case kCmdGet:
      return OnGet();
    case kCmdOnline:
      // Action 0 refreshes no value panel; ShowBatchResults reacts only to command 162.
      return StartBatch(batches::kOnline, 0);
    case kCmdVersion:
      return StartBatch(batches::kVersion, 0);
    case kCmdReset:
      return OnReset();
    case kCmdSearch:
      return OnSearch();
    case kCmdCommLog:
      CCommLogWindow::ShowFor(this, session_.log());
      return;
    case kCmdStop:
      return OnStop();
    case kCmdExit:
      close();
      return;
    case kCmdAbout: {
      CAboutDlg about(this);
      about.exec();
      return;
    }
    case kCmdWeb:
      OpenWebPage();
      return;
    default:
      return;
  }
}

void CMainDlg::StartBatch(std::initializer_list<std::uint8_t> commands, int action) {
  // CanStartCommand is given the window; when it returns false, nothing is started.
  if (!runner_.CanStartCommand(this)) return;
  RunBatch(commands, action);
}

void CMainDlg::RunBatch(std::initializer_list<std::uint8_t> commands, int action) {
  // lastAction_ is set before the batch runs, so ShowProgress can tell when a Get ended with a
  // refusal.
  lastAction_ = action;
  StartPageBatch(runner_, this, commands,
                 [this, action](std::uint8_t command) { ShowBatchResults(action, command); });
}

void CMainDlg::OnReset() {
  // A busy program says so without asking.
  if (!runner_.CanStartCommand(this)) return;
  const QString question = LangTextOr(
      "strResetAsk",
      "Reset the device now? Its loop current moves while it starts again: put the control "
      "loop in manual first.");
  if (ShowMessage(this, QStringLiteral("HART"), question, MsgIcon::Question, MsgButtons::YesNo) !=
      MsgResult::Yes)
    return;
  // RunBatch, not StartBatch, because the busy check was done before the question.
  RunBatch(batches::kReset, 0);
}

void CMainDlg::OnGet() {
  StartBatch(batches::kGet, kCmdGet);
}

void CMainDlg::OnSearch() {
  if (!runner_.CanStartCommand(this)) return;
  // Command 0 at each of the sixteen polling addresses, a missing device no failure.
  search_ = hart::CSearch();
  lastAction_ = kCmdSearch;
  // The address box is emptied here, and the found handler fills it as devices answer.
  infoPage_->AddressBox()->clear();
  hart::CSearch::Handlers found;
  found.found = [this](int address) { infoPage_->AddressBox()->addItem(QString::number(address)); };
  found.done = [this](const std::vector<int>&) { EndSearch(); };
  hart::BatchHandlers handlers = search_.MakeHandlers(session_.runner(), std::move(found));
  // After the runner's own "communicating" text: the address asked and those found.
  handlers.sent = [this](std::size_t) { ShowSearchStatus(); };
  // The search's own step handler is wrapped, so the window runner also notes each command's
  // outcome.
  handlers.step = [this, step = std::move(handlers.step)](const hart::BatchStep& s) {
    runner_.NoteCommandOutcome(s.ok, s.command);
    return step(s);
  };
  runner_.RunCommand(search_.commands(), search_.count(), std::move(handlers));
}

QStringList CMainDlg::FoundAddresses() const {
  const QComboBox* box = infoPage_->AddressBox();
  QStringList found;
  for (int i = 0; i < box->count(); ++i) found << box->itemText(i);
  return found;
}

void CMainDlg::ShowSearchStatus() {
  const QString asking = QString::number(search_.address());
  const QStringList found = FoundAddresses();
  ShowStatus([asking, found] {
    return LangTextOr("strSearchAt",
                      "Searching: asking polling address %1 of 0 to 15. Devices found so far at "
                      "polling addresses: %2",
                      asking,
                      found.isEmpty() ? LangTextOr("strSearchNone", "none yet")
                                      : found.join(QStringLiteral(", ")));
  });
}

void CMainDlg::ShowBatchResults(int action, std::uint8_t command) {
  if (action == kCmdGet) {
    ShowValuePanel(0);
    // A Get refreshes both panels, and showing them also marks them read.
    ShowValuePanel(1);
  } else if (command == 162) {
    ShowMessage(this, QStringLiteral("HART"),
                LangText("strVersion") + QString::fromStdString(session_.record().versionText) +
                    QStringLiteral("\n\n"),
                MsgIcon::Information);
  }
}

void CMainDlg::EndSearch() {
  QComboBox* box = infoPage_->AddressBox();
  // done = 1 makes the progress complete and also refreshes the device status and may grey the
  // panel.
  ShowProgress(1);
  // What the search found, not the address it asked last; and the panel's values were
  // not read by it.
  const QStringList found = FoundAddresses();
  ShowStatus([found] {
    return found.isEmpty()
               ? LangTextOr("strSearchDoneNone",
                            "Search finished: no device answered at polling addresses 0 to 15.")
               : LangTextOr("strSearchDone", "Search finished: devices at polling addresses %1.",
                            found.join(QStringLiteral(", ")));
  });
  MarkValuesStale();
  QString list;
  // Devices at 3 and 7 give " 3, 7": a space before the first address and a comma between the
  // rest.
  for (int i = 0; i < box->count(); ++i)
    list += (i == 0 ? QStringLiteral(" ") : QStringLiteral(", ")) + box->itemText(i);
  // With nothing found the box shows 0, so polling falls back to address 0; otherwise the first
  // found address is selected.
  if (box->count() == 0)
    box->setEditText(QStringLiteral("0"));
  else
    box->setCurrentIndex(0);
  ShowMessage(nullptr, QString(), LangText("strFindMeter") + list, MsgIcon::Information);
  // The runner then polls the address chosen in the box, and End closes the search batch.
  session_.runner().SetPollingAddress(static_cast<std::uint8_t>(AddressBoxNumber()));
  runner_.runner().End();
}

int CMainDlg::AddressBoxNumber() const {
  return PollingAddressOfText(infoPage_->AddressBox()->currentText().toStdString());
}

void CMainDlg::OnStop() {
  // A command cut off on the line confirmed nothing; a recording waiting for its next
  // sample keeps the values of the last one.
  const bool onTheLine = runner_.runner().state() == hart::BatchState::kRunning;
  // When Stop reports false, the port is closed instead.
  if (runner_.runner().Stop()) {
    SetStatusText(0, LangText("strBreak"));
    if (onTheLine) MarkValuesStale();
  } else {
    session_.engine().ClosePort();
  }
  QComboBox* box = infoPage_->AddressBox();
  // An empty address box is set to 0 before the polling address is read from it.
  if (box->currentText().isEmpty()) box->setEditText(QStringLiteral("0"));
  session_.runner().SetPollingAddress(static_cast<std::uint8_t>(AddressBoxNumber()));
  // Resetting lastAction_ means a later ShowProgress does not treat this stop as a Get or a
  // search.
  lastAction_ = 0;
  trendPage_->OnStopCommand();
}

void CMainDlg::OnTabChanged(int index) {
  // One link, one batch: leaving a page ends what it runs. A recording stays as it is
  // until a new one starts or a file is opened.
  OnStop();
  // Index 4 is the trend page in the tab order set by the constructor.
  ShowTrendTools(index == 4);
}

void CMainDlg::OnPeriodChanged(int index) {
  // An index out of range, such as -1 when the box is cleared, gives 2 seconds.
  trendPage_->m_period = (index >= 0 && index < static_cast<int>(std::size(kPeriodSeconds)))
                             ? kPeriodSeconds[index]
                             : 2;
}

void CMainDlg::ShowValuePanel(int which) {
  const DeviceRecord& r = session_.record();
  if (which == 0) {
    // A NaN PV is left to FormatMeasured with no unit; a number is formatted with 3, then two
    // spaces and its unit label.
    pvLabel_->setText(std::isnan(r.pv) ? FormatMeasured(r.pv, 3)
                                       : FormatFloat(r.pv, 3) + QStringLiteral("  ") +
                                             UnitLabel(r.pvUnitText));
  } else if (which == 1) {
    // The current and percent labels are written through their item ids, not through the member
    // pointers.
    SetItemText(GetDlgItem(this, kCurrentLabel), FormatMeasured(r.loopCurrent, 3));
    SetItemText(GetDlgItem(this, kPercentLabel), FormatMeasured(r.percentOfRange, 3));
  }
  // Showing a panel is what marks it read: its time becomes now and the grey goes away.
  MarkValuesRead(which);
}

void CMainDlg::OnValuePanelMessage(int which) {
  // Value messages from the trend page show the same panels a Get does.
  ShowValuePanel(which);
}
