/*
 * Keeps one process-wide hook behind a mutex: SetLinkMessageHook swaps in a new one and returns
 * the old, and ReportLinkMessage copies the current hook under the lock before calling it.
 */
#include "LinkMessages.h"

#include <mutex>
#include <utility>

namespace {

std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}

LinkMessageHook& Hook() {
  static LinkMessageHook hook;
  return hook;
}

}  // namespace

const char* LinkMessageText(LinkMessage message) {
  switch (message) {
    case LinkMessage::kPortFail:
      return "strPortFail";
    case LinkMessage::kCreateThreadFailed:
      return "CreateThread failed.";
  }
  // A value outside the two enumerators gives an empty string.
  return "";
}

LinkMessageHook SetLinkMessageHook(LinkMessageHook hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  return std::exchange(Hook(), std::move(hook));
}

void ReportLinkMessage(LinkMessage message) {
  LinkMessageHook hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    // The copy also lets the hook itself call SetLinkMessageHook without locking the mutex a
    // second time.
    hook = Hook();
  }
  // Called outside the lock: a message box runs a nested message loop.
  if (hook) hook(message);
}
