// The engine's messages as the tool shows them: each on a line of standard error, and a fatal one
// followed on its line by where it happened, from the engine's error context: the input file, the
// byte offset and the command for the spool road; the setting and its value; the file and the
// system's reason.
#pragma once

#include <string>
#include <vector>

#include "ostrelin/ostrelin.h"

namespace ostrelin::tools {

// How the tool names what it gave the engine.
struct EngineInputs {
  std::string input;       // the HPGL input ("" on the rendering road)
  std::string settings;    // "machine.json", "the default settings"
  std::string output;      // the job file as the user named it ("" when the engine writes no file)
  std::string scratchDir;  // where the engine's scratch and layer files go
};

// Where a fatal error happened, as a user reads it: "drawing.hpgl, byte 1234, command \"PD\"",
// "machine.json: engravingResolutionXDpi is 0", "job.bin: No space left on device"; "" when the
// context knows nothing.
std::string DescribeWhere(const OstrelinErrorWhere& where, const EngineInputs& inputs);

// Where the data a spool record still holds begin, as DescribeWhere says it: the command a document
// ended inside (a label whose text holds its last "PG;", counted data cut short), its byte offset among
// all the bytes handed to the engine with the records; "" when the data held start no command.
std::string DescribePendingCommand(const OstrelinContext& ctx, const OstrelinSpool& spool,
                                   const EngineInputs& inputs);

// While alive, the engine's messages are held here instead of going to standard error.
class EngineMessages {
 public:
  explicit EngineMessages(EngineInputs inputs);
  ~EngineMessages();
  EngineMessages(const EngineMessages&) = delete;
  EngineMessages& operator=(const EngineMessages&) = delete;

  // The held messages as lines (UTF-8); when the last engine call failed (failed: it ended through the
  // error frame), its fatal message last, with where it happened (the context's errorWhere). The held
  // messages are cleared.
  std::vector<std::string> Take(const OstrelinContext& ctx, bool failed);
  // Prints Take's lines on standard error, each after "ostrelin: ".
  void Flush(const OstrelinContext& ctx, bool failed);

  const EngineInputs& inputs() const { return inputs_; }

 private:
  static void Receive(void* user, const char* text, uint32_t style);

  EngineInputs inputs_;
  std::vector<std::string> held_;
};

}  // namespace ostrelin::tools
