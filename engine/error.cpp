// Fatal and non-fatal error reporting through the message sink.
#include "engine/error.h"

#include <cstdio>

#include "engine/messages.h"
#include "platform/platform.h"

namespace ostrelin {

void ShowError(const Context& ctx, ErrorKind kind) {
  const auto index = static_cast<int>(kind);
  const char* text = ctx.messages[index];
  if (text == nullptr) text = MessageTable(kLanguageEnglish)[index];
  platform::messages().Show(text, platform::kMessageStyle);
}

void ShowWarning(Context& ctx, ErrorKind kind) {
  const auto index = static_cast<int>(kind);
  const uint32_t bit = 1u << index;
  if ((ctx.warnedKinds & bit) == 0) {
    ctx.warnedKinds |= bit;
    ctx.warningRepeats[index] = 0;
    ShowError(ctx, kind);
    return;
  }
  const char* text = ctx.messages[index];
  if (text == nullptr) text = MessageTable(kLanguageEnglish)[index];
  char line[160];
  std::snprintf(line, sizeof line, "Message not shown again (%u repeats in this job): %s\n",
                ++ctx.warningRepeats[index], text);
  platform::trace().Trace(line);
}

void Fail(Context& ctx, ErrorKind kind) {
  ShowError(ctx, kind);
  ctx.lastError = static_cast<int32_t>(kind) + 1;
  throw EngineAbort{kind};
}

}  // namespace ostrelin
