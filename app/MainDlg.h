// The main window: menu, toolbar with the trend tools and the period box, value
// panel, the five pages in their tabs, progress bar and status bar; and the actions
// that address the device as a whole (online, Get, version, reset, search, stop).
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>

#include "CommandRunner.h"
#include "Language.h"
#include "Search.h"
#include "Session.h"

class CCalibPage;
class CColorLabel;
class CCurrentPage;
class CDeviceStatusPane;
class CElidedLabel;
class CInfoPage;
class CPage;
class CSensorPage;
class CTrendPage;
class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QStatusBar;
class QTabWidget;
class QToolBar;

// The window's commands. Each is one or two QActions the window holds (its menu entry
// and its tool); the names say which command a caller means, they never find an entry
// by number, and the compiler numbers them, so no two can share a number.
enum MainCommand {
  kCmdNone,  // no command (the last action of a batch that is none of these)
  kCmdExit,
  kCmdOnline,
  kCmdSearch,
  kCmdReset,
  kCmdStop,
  kCmdVersion,
  kCmdWeb,
  kCmdAbout,
  kCmdCommLog,
  kCmdSaveConfig,
  kCmdCompareConfig,
  kCmdReport,
  kCmdHistory,
  kCmdLoopCheck,
  kCmdHartIp,
  kCmdHistoryDatabase,
  kCmdTrendAll,  // the trend tools in the trend page's order
  kCmdTrendPv,
  kCmdTrendCurrent,
  kCmdTrendPercent,
  kCmdTrendList,
  kCmdTrendOpen,
  kCmdTrendSave,
  kCmdGet,  // the value panel's button
  kCmdCount,
  // The ports and languages of their submenus, by position.
  kCmdFirstPort = kCmdCount,
  kCmdLastPort = kCmdFirstPort + 9,
  kCmdFirstLanguage,
  kCmdLastLanguage = kCmdFirstLanguage + 9,
};

// Controls of the window that code and tests reach by identifier.
enum MainControl {
  kTabs = 1000,
  kProgress = 1001,
  kLogo = 1002,
  kValueGroup = 1003,
  kPvLabel = 1004,
  kGetButton = 1005,
  kPeriodBox = 501,  // the toolbar's sampling period
  kCurrentLabel = 1006,
  kPercentLabel = 1007,
};

// The status bar's pane with the device status of the last answer.
inline constexpr int kDeviceStatusPane = 1008;

// The value panel refresh that the trend page sends after each sample (WM_USER+101):
// 0 the primary variable, 1 the loop current and percent of range.
inline constexpr int kValuePanelMessage = 1125;

class CMainDlg : public QDialog, public IMainView {
  Q_OBJECT
 public:
  // The window works the device of `session`, which outlives it.
  explicit CMainDlg(hart::CSession& session, QWidget* parent = nullptr);
  ~CMainDlg() override;

  // IMainView
  void ShowProgress(int done) override;
  void SetStatusText(int pane, const QString& text) override;
  void PortFailed() override;
  void ShowValuesRead() override {
    ShowValuePanel(0);
    ShowValuePanel(1);
  }

  // Runs a menu, toolbar or button command.
  void OnCommand(int id);
  void OnValuePanelMessage(int which);
  void SetTabText(int index, const QString& text);
  void ShowTrendTools(bool show);

  void LoadLanguages();
  void SelectLanguage(const QString& name);
  void ApplyLanguage();
  void LoadPorts();
  void SelectPort(const QString& name);

  // For tests and the pages.
  QMenuBar* menuBar() const { return menuBar_; }
  QToolBar* toolBar() const { return toolBar_; }
  QComboBox* periodBox() const { return periodBox_; }
  QTabWidget* tabs() const { return tabs_; }
  QProgressBar* progress() const { return progress_; }
  QString statusText(int pane) const;
  // The value panel shows values the last exchange did not confirm (greyed).
  bool valuesStale() const { return valuesStale_[0] || valuesStale_[1]; }
  // The toolbar's tool of a command, or its menu entry when it has no tool.
  QAction* commandAction(int id) const;
  // The menu entry of a command (null for the Get button).
  QAction* menuEntry(int id) const;
  // The entries of the Serial Port and Language submenus, in order.
  QList<QAction*> portEntries() const;
  QList<QAction*> languageEntries() const;
  hart::CSession& session() const { return session_; }
  // The runner the window, its pages and its dialogs start their batches on.
  CWindowRunner& runner() { return runner_; }
  CCurrentPage* currentPage() const { return currentPage_; }
  CSensorPage* sensorPage() const { return sensorPage_; }
  CInfoPage* infoPage() const { return infoPage_; }
  CTrendPage* trendPage() const { return trendPage_; }
  CCalibPage* calibPage() const { return calibPage_; }
  const QStringList& portNames() const { return ports_; }
  QString currentPort() const { return currentPort_; }
  const LanguageFiles& languages() const { return languages_; }
  QString currentLanguage() const { return currentLanguage_; }
  int lastAction() const { return lastAction_; }
  CDeviceStatusPane* deviceStatusPane() const { return deviceStatus_; }
  CElidedLabel* messagePane() const { return pane0_; }
  QMenu* trendMenu() const { return trendMenu_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // Enter and Escape that no control took: neither closes the window nor presses a
  // button behind the technician's back.
  void keyPressEvent(QKeyEvent* event) override;
  // Exit and the close box: an unsaved recording saved or given up first, then a running
  // batch is stopped; Cancel keeps the window and the recording as they were.
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What a batch of the window shows once all its commands are answered.
  void ShowBatchResults(int action, std::uint8_t command);
  void EndSearch();
  void StartBatch(std::initializer_list<std::uint8_t> commands, int action);
  // StartBatch once the start has been allowed.
  void RunBatch(std::initializer_list<std::uint8_t> commands, int action);
  void OnGet();
  void OnSearch();
  void OnReset();
  // Status pane 0 while a search runs: the address asked and those found so far.
  void ShowSearchStatus();
  QStringList FoundAddresses() const;
  void ShowDeviceStatus();
  void OnStop();
  void OnTabChanged(int index);
  void OnPeriodChanged(int index);
  void OnPortCommand(int id);
  void OnLanguageCommand(int id);
  void BuildMenu();
  // A menu entry of `command`, labelled from the language file's key.
  QAction* AddEntry(QMenu* menu, int command, const char* key, const char* english);
  // An entry a part of the window made for its own menu item, held as the window's.
  void HoldEntry(int command, QAction* action, const char* key);
  void BuildToolBar();
  void ShowValuePanel(int which);
  // The panel's values were just read (0: PV, 1: current and percent).
  void MarkValuesRead(int which);
  // The values shown were not confirmed by the last exchange: greyed, with the time of
  // the last good reading.
  void MarkValuesStale();
  void ShowValueMarks();
  // Pane 0 from what it says, so that a change of language says it again at once.
  void ShowStatus(std::function<QString()> render);
  int AddressBoxNumber() const;

  hart::CSession& session_;
  CWindowRunner runner_;
  QMenuBar* menuBar_ = nullptr;
  QMenu* portMenu_ = nullptr;
  QMenu* languageMenu_ = nullptr;
  QMenu* trendMenu_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  QComboBox* periodBox_ = nullptr;
  QList<QAction*> trendTools_;  // toolbar positions 7 to 13
  QAction* entries_[kCmdCount] = {};  // the menu entry of each command
  QAction* tools_[kCmdCount] = {};    // the toolbar's tool, where there is one
  QAction* periodAction_ = nullptr;
  QStatusBar* statusBar_ = nullptr;
  CElidedLabel* pane0_ = nullptr;
  QLabel* pane1_ = nullptr;
  CDeviceStatusPane* deviceStatus_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QProgressBar* progress_ = nullptr;
  CColorLabel* pvLabel_ = nullptr;
  CColorLabel* currentLabel_ = nullptr;
  CColorLabel* percentLabel_ = nullptr;

  CCurrentPage* currentPage_ = nullptr;
  CSensorPage* sensorPage_ = nullptr;
  CInfoPage* infoPage_ = nullptr;
  CTrendPage* trendPage_ = nullptr;
  CCalibPage* calibPage_ = nullptr;

  QStringList ports_;
  QString currentPort_;
  LanguageFiles languages_;
  QString currentLanguage_;
  int lastAction_ = 0;
  std::function<QString()> status_;
  std::uint8_t shownDeviceStatus_ = 0;
  QDateTime valuesReadAt_[2];  // invalid: never read
  bool valuesStale_[2] = {true, true};
  hart::CSearch search_;  // the search under way
};
