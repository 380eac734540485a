// Fatal and non-fatal error reporting through the message sink.
#include "engine/error.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "engine/messages.h"
#include "platform/platform.h"

namespace ostrelin {
namespace {

// The log this thread keeps its messages in, if any.
thread_local MessageLog* deferredLog = nullptr;

// Keeps a message in this thread's log; false when there is none.
bool Deferred(MessageLog::Type type, ErrorKind kind, const char* text = nullptr) {
  if (deferredLog == nullptr) return false;
  try {
    deferredLog->entries.push_back(MessageLog::Entry{type, kind, text});
  } catch (const std::bad_alloc&) {
    // A log that cannot grow loses the message rather than show it on the wrong thread.
  }
  // True even when the entry was lost, so the caller never falls through to showing it on this
  // thread.
  return true;
}

}  // namespace

// The log that was current is kept and put back by the destructor, so the lifetimes of nested
// instances must nest.
DeferredMessages::DeferredMessages(MessageLog& log) : previous_(deferredLog) { deferredLog = &log; }

DeferredMessages::~DeferredMessages() { deferredLog = previous_; }

// Meant for a thread with no log installed; otherwise each entry would only be deferred again. A
// replayed warning applies the once-per-job rule against ctx.warnedKinds.
void ShowMessages(Context& ctx, const MessageLog& log) {
  for (const MessageLog::Entry& entry : log.entries) {
    switch (entry.type) {
      case MessageLog::Type::kError:
        ShowError(ctx, entry.kind);
        break;
      case MessageLog::Type::kWarning:
        ShowWarning(ctx, entry.kind);
        break;
      case MessageLog::Type::kText:
        ShowText(entry.text);
        break;
    }
  }
}

void ShowText(const char* text) {
  // A text entry's kind is never read by ShowMessages.
  if (Deferred(MessageLog::Type::kText, ErrorKind::kBitmap, text)) return;
  platform::messages().Show(text, platform::kMessageStyle);
}

void ShowError(const Context& ctx, ErrorKind kind) {
  if (Deferred(MessageLog::Type::kError, kind)) return;
  const auto index = static_cast<int>(kind);
  // The context's loaded table comes first; an empty entry there falls back to English.
  const char* text = ctx.messages[index];
  if (text == nullptr) text = MessageTable(kLanguageEnglish)[index];
  platform::messages().Show(text, platform::kMessageStyle);
}

void ShowWarning(Context& ctx, ErrorKind kind) {
  if (Deferred(MessageLog::Type::kWarning, kind)) return;
  const auto index = static_cast<int>(kind);
  const uint32_t bit = 1u << index;
  // The first warning of a kind in a job is shown in full. After that, the second logs 1 repeat,
  // the third 2, and so on.
  if ((ctx.warnedKinds & bit) == 0) {
    ctx.warnedKinds |= bit;
    ctx.warningRepeats[index] = 0;
    ShowError(ctx, kind);
    return;
  }
  const char* text = ctx.messages[index];
  if (text == nullptr) text = MessageTable(kLanguageEnglish)[index];
  // snprintf cuts a longer message to fit the 160 bytes.
  char line[160];
  std::snprintf(line, sizeof line, "Message not shown again (%u repeats in this job): %s\n",
                ++ctx.warningRepeats[index], text);
  platform::trace().Trace(line);
}

FailureNote SystemFailure(int32_t file) {
  FailureNote note;
  // errno is read straight away, before any other call can change it.
  note.systemError = errno;
  note.file = file;
  return note;
}

void Fail(Context& ctx, ErrorKind kind) { Fail(ctx, kind, FailureNote{}); }

void Fail(Context& ctx, ErrorKind kind, const FailureNote& note) {
  ShowError(ctx, kind);
  // Stored as kind + 1 so that 0 means no error; for example, kMemory (8) is stored as 9.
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
  // The message is shown and errorWhere filled before unwinding, so the catching frame only
  // completes the record.
  throw EngineAbort{kind};
}

}  // namespace ostrelin
