// The engine's messages as the tool shows them.
#include "tools/engine_messages.h"

#include <cstring>
#include <iostream>

#include "engine/hpgl/page_driver.h"
#include "engine/settings_layout.h"
#include "ostrelin/ostrelin_posix.h"
#include "platform/posix/posix.h"
#include "tools/settings_json.h"

namespace ostrelin::tools {
namespace {

// A command's first bytes as text: ESC spelled out, other control bytes in hex.
std::string CommandText(const char* command) {
  std::string text;
  // At most 8 bytes are shown, stopping early at a NUL; for example ESC, '%', newline gives "ESC
  // %\x0A".
  for (size_t i = 0; i < 8 && command[i] != '\0'; ++i) {
    const auto byte = static_cast<unsigned char>(command[i]);
    if (byte == 27) {
      text += "ESC ";
    } else if (byte < 32 || byte >= 127) {
      static const char kHex[] = "0123456789ABCDEF";
      text += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 15];
    } else {
      text += static_cast<char>(byte);
    }
  }
  return text;
}

std::string SettingText(const OstrelinErrorWhere& where, const EngineInputs& inputs) {
  // For an offset with no field name the text reads "machine.json: the setting at byte 40 is 0".
  const auto offset = static_cast<size_t>(where.settingOffset);
  std::string field = SettingsFieldName(offset);
  if (field.empty()) field = "the setting at byte " + std::to_string(offset);
  return inputs.settings + ": " + field + " is " + std::to_string(where.settingValue);
}

}  // namespace

std::string DescribePendingCommand(const OstrelinContext& ctx, const OstrelinSpool& spool,
                                   const EngineInputs& inputs) {
  // The where record starts zeroed, and the result is empty when PendingCommand finds no command
  // in the data held.
  OstrelinErrorWhere where{};
  return hpgl::PendingCommand(ctx, spool, &where) ? DescribeWhere(where, inputs) : "";
}

std::string DescribeWhere(const OstrelinErrorWhere& where, const EngineInputs& inputs) {
  // Parts come in the order input, setting, system and are joined with "; ", so an unnamed input
  // gives "input, byte 12, command \"PD\"".
  std::vector<std::string> parts;
  if ((where.known & OSTRELIN_WHERE_INPUT) != 0) {
    parts.push_back((inputs.input.empty() ? std::string("input") : inputs.input) + ", byte " +
                    std::to_string(where.inputOffset) + ", command \"" + CommandText(where.command) + "\"");
  }
  if ((where.known & OSTRELIN_WHERE_SETTING) != 0) parts.push_back(SettingText(where, inputs));
  if ((where.known & OSTRELIN_WHERE_SYSTEM) != 0) {
    // An output file is named only when the user named one, scratch files name their directory or
    // "the temporary directory", and anything else stays "a file".
    std::string file = "a file";
    if (where.file == OSTRELIN_FILE_OUTPUT && !inputs.output.empty()) {
      file = inputs.output;
    } else if (where.file == OSTRELIN_FILE_SCRATCH) {
      file = "a scratch file in " +
             (inputs.scratchDir.empty() ? std::string("the temporary directory") : inputs.scratchDir);
    }
    parts.push_back(file + ": " + std::strerror(where.systemError));
  }
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return text;
}

EngineMessages::EngineMessages(EngineInputs inputs) : inputs_(std::move(inputs)) {
  // Copying is deleted because the engine keeps this object's address as the callback's user
  // pointer. The destructor unregisters before printing any messages left unread.
  ostrelinPosixSetMessageCallback(&EngineMessages::Receive, this);
}

EngineMessages::~EngineMessages() {
  ostrelinPosixSetMessageCallback(nullptr, nullptr);
  for (const std::string& text : held_) std::cerr << "ostrelin: " << text << '\n';
}

void EngineMessages::Receive(void* user, const char* text, uint32_t) {
  // The style argument is ignored, and each message is converted from CP1252 to UTF-8 as it
  // arrives.
  static_cast<EngineMessages*>(user)->held_.push_back(platform::posix::Cp1252ToUtf8(text));
}

std::vector<std::string> EngineMessages::Take(const OstrelinContext& ctx, bool failed) {
  std::vector<std::string> lines;
  // Swapping leaves held_ empty, so each message is returned by one Take only.
  lines.swap(held_);
  OstrelinErrorWhere where{};
  // Without a failure, or when the context gives no error location, the held messages are returned
  // as they are.
  if (!failed || ostrelinPosixErrorWhere(&ctx, &where) != 0) return lines;
  // The fatal error's message is the last one shown (a message sink other than this one may have
  // taken it: then the context's own text stands for it).
  if (lines.empty()) {
    // Error kinds count from 1, so kind 3 reads messages[2], while kind 0 yields "error kind -1".
    const int index = where.kind - 1;
    lines.push_back(index >= 0 && index < 16 && ctx.messages[index] != nullptr
                        ? platform::posix::Cp1252ToUtf8(ctx.messages[index])
                        : "error kind " + std::to_string(index));
  }
  const std::string at = DescribeWhere(where, inputs_);
  // The location is appended to the last line, which is taken to be the fatal message.
  if (!at.empty()) lines.back() += ": " + at;
  return lines;
}

void EngineMessages::Flush(const OstrelinContext& ctx, bool failed) {
  // Flush goes through Take, so it also clears the held messages.
  for (const std::string& line : Take(ctx, failed)) std::cerr << "ostrelin: " << line << '\n';
}

}  // namespace ostrelin::tools
