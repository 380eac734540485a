// The spool road driven from an HPGL file: chunks handed to debut as a spooler hands them over.
#pragma once

#include <cstdint>
#include <string>

namespace ostrelin::tools {

struct PrintArguments {
  std::string input;          // HPGL file, "-" for standard input
  std::string output = "-";   // job file, "-" for standard output
  std::string settings;       // empty: the defaults
  std::string printer;        // when set: the job goes through a printer of this name
  std::string printerData;    // file keeping that printer's data (empty: in memory)
  uint32_t chunkBytes = 65536;
  bool trace = false;
  bool appendPageEnd = true;  // end the input with "PG;" when its last job has no page end
  int64_t maxJobBytes = 0;    // the job record's budget (0: the engine's bound)
  std::string preview;        // when set: a PNG or SVG preview of the job file written there
};

// Feeds the input to debut in chunks. Without --printer and with an output file, the engine writes each
// job to a file itself (its output-to-file setting) and the output file gathers every job in order;
// otherwise jobs go to a printer whose output is the output file or standard output. Returns the exit
// status: 1 when a job was aborted or the input ended without a page end.
int Print(const PrintArguments& arguments);

}  // namespace ostrelin::tools
