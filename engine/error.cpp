// Fatal and non-fatal error reporting through the message sink.
#include "engine/error.h"

#include <cerrno>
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

FailureNote SystemFailure(int32_t file) {
  FailureNote note;
  note.systemError = errno;
  note.file = file;
  return note;
}

void Fail(Context& ctx, ErrorKind kind) { Fail(ctx, kind, FailureNote{}); }

void Fail(Context& ctx, ErrorKind kind, const FailureNote& note) {
  ShowError(ctx, kind);
  ctx.lastError = static_cast<int32_t>(kind) + 1;
  OstrelinErrorWhere& where = ctx.errorWhere;
  where = OstrelinErrorWhere{};
  where.kind = ctx.lastError;
  if (note.settingOffset >= 0) {
    where.known |= OSTRELIN_WHERE_SETTING;
    where.settingOffset = note.settingOffset;
    where.settingValue = note.settingValue;
  }
  if (note.systemError != 0) {
    where.known |= OSTRELIN_WHERE_SYSTEM;
    where.systemError = note.systemError;
    where.file = note.file;
  }
  throw EngineAbort{kind};
}

}  // namespace ostrelin
