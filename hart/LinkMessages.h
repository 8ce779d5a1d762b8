// Messages of the serial link that the user must see. The link itself shows no
// windows: the application installs a hook that puts them in a message box.
#pragma once

#include <functional>

enum class LinkMessage {
  // The port opened but refused the HART line settings. The text is the language
  // key "strPortFail"; the application looks it up and shows it in a box without
  // owner, titled "HART", with the error icon.
  kPortFail,
  // The receive thread could not be created; reported when the link is closed.
  // The text "CreateThread failed." is shown as it stands, captioned "ok", with an
  // OK button only.
  kCreateThreadFailed,
};

// "strPortFail" or "CreateThread failed.".
const char* LinkMessageText(LinkMessage message);

using LinkMessageHook = std::function<void(LinkMessage)>;

// Installs the hook (an empty hook shows nothing, the default). Returns the old one.
LinkMessageHook SetLinkMessageHook(LinkMessageHook hook);

// Passes `message` to the installed hook, if any.
void ReportLinkMessage(LinkMessage message);
