// Sensor setup (dialog 131): single or dual sensor and the work mode, each sensor's
// type, wiring and offset, the output range and unit, display and alarm. The
// decisions live in SensorSetup.h; this page only moves them between the controls.
#pragma once

#include "PageBase.h"
#include "SensorSetup.h"

#include <map>
#include <optional>

class QComboBox;
class QLabel;

// Controls of the page that code and tests reach by identifier.
namespace sensor_page {
enum Control : int {
  kSingleSensor = 1140,
  kDoubleSensor = 1141,
  kModeBackup = 1142,  // the group runs to kModeIndependent
  kModeAverage = 1143,
  kModeDifference = 1144,
  kModeIndependent = 1145,
  kSensor1Type = 1165,
  kSensor1Wires = 1167,
  kOffset1 = 1002,
  kOffset1Unit = 1156,
  kOffset1InPv = 1152,
  kOffset1InMicroamps = 1153,
  kSensor2Type = 1186,
  kSensor2Wires = 1188,
  kOffset2 = 1003,
  kOffset2Unit = 1157,
  kOffset2InPv = 1154,
  kOffset2InMicroamps = 1155,
  kOutputSensor = 1032,
  kZero = 1001,
  kSpan = 1031,
  kUnit = 1030,
  kDisplayMode = 1223,
  kDecimals = 1024,
  kAlarm = 1027,
  kDamping = 1161,
  kRead = 1049,
  kUpdate = 1168,
  kSensorSetupGroup = 1103,
  kUnreadNote = 1300,  // why Update is off: nothing read yet
};
}  // namespace sensor_page

class CSensorPage : public CPage {
  Q_OBJECT
 public:
  CSensorPage(CWindowRunner& runner, QWidget* parent);
  void ApplyTexts() override;
  // Rebuilds the output-unit list after a change of language.
  void RefillUnitList();

  int m_doubleSensor = 0;
  int m_workMode = kBackup;

  // What the controls show, as an Update would collect it.
  SensorForm Form() const;
  const SensorTypeTable& table() const { return table_; }
  // The page shows the configuration read from a device, so Update may write it.
  bool HoldsRead() const { return origin_.read(); }

 private:
  // Runs a batch of this page; a configuration read shows once all is answered.
  void RunBatch(batches::Batch commands);
  void OnSensorCount(int doubleSensor);
  void OnWorkMode(int mode);
  void OnSensor1Chosen();
  void OnSensor2Chosen();
  void OnOutputSensorChosen();
  void OnRead();
  void OnUpdate();
  void Enabling();
  void ApplyWireRule(QComboBox* typeList, QComboBox* wireList);
  void ChooseWireForType(QComboBox* typeList, QComboBox* wireList);
  void RefuseUnsupportedType(QComboBox* typeList);
  void ProposeOutputRange(const QString& typeName);
  void ShowReadConfiguration();
  // Empty fields, Update off and the note saying why: nothing shown came from a device.
  void ShowUnread();
  void SetOffsetUnit(int labelId, const QString& text);

  SensorTypeTable table_;
  QComboBox* sensor1_;
  QComboBox* sensor2_;
  QComboBox* wire1_;
  QComboBox* wire2_;
  QComboBox* outputSensor_;
  QComboBox* unit_;
  QComboBox* displayMode_;
  QComboBox* decimals_;
  QComboBox* alarm_;
  QLabel* unreadNote_ = nullptr;
  ReadOrigin origin_;
  // A number a read showed, by control: its text, and the value as the device sent it.
  // Unless the text was changed, Update writes the value, not its rounded text.
  struct ShownNumber {
    QString text;
    double value;
  };
  std::map<int, ShownNumber> shown_;
  // The value of a number field: the device's own while its text is as a read showed it.
  std::optional<double> Number(int id) const;
  void ShowNumber(int id, double value, int decimals);
};
