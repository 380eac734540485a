// The error frame: a fatal error shows its message in the chosen language and unwinds to the export.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/records.h"

namespace ostrelin {

// The sixteen error kinds of the message table, in table order.
enum class ErrorKind : int32_t {
  kBitmap = 0,
  kCreateFile = 1,
  kPlateSize = 2,
  kDpi = 3,
  kWriteFile = 4,
  kTemporaryFile = 5,
  kPrinter = 6,
  kReadFile = 7,
  kMemory = 8,
  kBadPointer = 9,
  kSpooler = 10,
  kSyntax = 11,
  kSyntax1 = 12,
  kSyntax2 = 13,
  kSyntax3 = 14,
  kSyntax4 = 15,
};

// What a failing function knows of where the failure lies, for the host beside the message: a setting
// and its value, or the system's error number of a file operation (taken from errno, which the caller
// cleared before the operation, so that a platform that does not set it leaves 0).
struct FailureNote {
  int32_t settingOffset = -1;
  uint32_t settingValue = 0;
  int32_t systemError = 0;
  int32_t file = 0;  // OSTRELIN_FILE_OUTPUT or OSTRELIN_FILE_SCRATCH
};

// A note of the system error number of the operation on file (OSTRELIN_FILE_*) that just failed.
FailureNote SystemFailure(int32_t file);

// Carries the kind of a fatal error from the failing function to the export that catches it.
struct EngineAbort {
  ErrorKind kind;
};

// Shows the message of kind through the platform's message sink, in the context's language (English
// while no table has been loaded), without ending anything.
void ShowError(const Context& ctx, ErrorKind kind);

// Shows the message of a failure the job goes on after, once per job and kind: a host shows every
// message (a message box on Windows), and no input may make it show one per command. Repeats go to
// the trace hook with their count.
void ShowWarning(Context& ctx, ErrorKind kind);

// Shows a message text that is not one of the sixteen (shown as it is, in every language).
void ShowText(const char* text);

// The messages a run on another thread of the engine would have shown, in order. The host sees
// messages on its own thread only: they are shown when the run has joined, as a sequential run would
// have shown them.
struct MessageLog {
  enum class Type { kError, kWarning, kText };
  struct Entry {
    Type type;
    ErrorKind kind;
    const char* text;  // kText: a static text
  };
  std::vector<Entry> entries;
};

// While one is alive, ShowError, ShowWarning and ShowText on this thread keep their messages in the log
// instead of showing them (a warning's once-per-job rule is applied when the log is shown).
class DeferredMessages {
 public:
  explicit DeferredMessages(MessageLog& log);
  ~DeferredMessages();
  DeferredMessages(const DeferredMessages&) = delete;
  DeferredMessages& operator=(const DeferredMessages&) = delete;

 private:
  MessageLog* previous_;
};

// Shows the messages of a log as the calls that made them would have.
void ShowMessages(Context& ctx, const MessageLog& log);

// Shows the message of kind and ends through the error frame.
[[noreturn]] void Fail(Context& ctx, ErrorKind kind);
// The same, with what is known of where the failure lies (the context's errorWhere).
[[noreturn]] void Fail(Context& ctx, ErrorKind kind, const FailureNote& note);

}  // namespace ostrelin
