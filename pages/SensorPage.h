// Sensor setup (dialog 131): single or dual sensor and the work mode, each sensor's
// type, wiring and offset, the output range and unit, display and alarm. The
// decisions live in SensorSetup.h; this page only moves them between the controls.
#pragma once

#include "PageBase.h"
#include "SensorSetup.h"

class QComboBox;

class CSensorPage : public CPage {
  Q_OBJECT
 public:
  explicit CSensorPage(QWidget* parent);
  void ApplyTexts() override;
  // Rebuilds the output-unit list after a change of language.
  void RefillUnitList();

  int m_doubleSensor = 0;
  int m_workMode = kBackup;

  // What the controls show, as an Update would collect it.
  SensorForm Form() const;
  const SensorTypeTable& table() const { return table_; }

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
};
