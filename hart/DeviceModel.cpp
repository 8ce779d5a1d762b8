/*
 * Keeps each device's field values under one shared change counter. Set advances the counter only
 * for a new value or changed text, while Erase and Clear advance it and note when each field was
 * forgotten. ChangedSince checks both, so a caller holding an older count sees either kind of
 * change.
 */
#include "DeviceModel.h"

namespace hart {

const CDeviceModel::Values* CDeviceModel::Of(const DeviceIdentity& device) const {
  const auto it = devices_.find(device);
  return it == devices_.end() ? nullptr : &it->second;
}

const ModelValue* CDeviceModel::Value(const DeviceIdentity& device,
                                      const std::string& field) const {
  const Values* values = Of(device);
  if (!values) return nullptr;
  const auto it = values->find(field);
  return it == values->end() ? nullptr : &it->second;
}

void CDeviceModel::Set(const DeviceIdentity& device, const std::string& field,
                       const std::string& text, std::uint8_t command, std::uint64_t atMs) {
  ModelValue& value = devices_[device][field];
  // A version of 0 marks an entry operator[] just created, so a first value counts even when its
  // text is empty.
  if (value.version == 0 || value.text != text) {
    value.text = text;
    value.version = ++version_;
  }
  // The command and time are refreshed on every call, even when the text and version stay.
  value.command = command;
  value.atMs = atMs;
}

void CDeviceModel::Erase(const DeviceIdentity& device, const std::string& field) {
  const auto it = devices_.find(device);
  // Nothing is recorded, and the counter stays put, when the field was not known.
  if (it == devices_.end() || it->second.erase(field) == 0) return;
  erased_[{device, field}] = ++version_;
}

void CDeviceModel::Clear(const DeviceIdentity& device) {
  const auto it = devices_.find(device);
  if (it == devices_.end()) return;
  // One step of the counter covers every field the device loses.
  ++version_;
  for (const auto& [field, value] : it->second) erased_[{device, field}] = version_;
  devices_.erase(it);
}

bool CDeviceModel::ChangedSince(const DeviceIdentity& device, const std::string& field,
                                std::uint64_t seen) const {
  if (const ModelValue* value = Value(device, field); value && value->version > seen) return true;
  // Forget records are never removed, so a field erased after the caller's count reports a change
  // even if it was set again since.
  const auto it = erased_.find({device, field});
  return it != erased_.end() && it->second > seen;
}

}  // namespace hart
