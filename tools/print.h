// The spool road driven from an HPGL file: chunks handed to debut as a spooler hands them over.
#pragma once

#include <cstdint>
#include <string>

#include "ostrelin/ostrelin.h"

namespace ostrelin::tools {

struct PrintArguments {
  std::string input;         // HPGL file, "-" for standard input
  std::string output = "-";  // job file, "-" for standard output
  bool outputGiven = false;  // -o was given (standard output is then taken even on a terminal)
  std::string settings;      // empty: the defaults
  std::string printer;       // when set: the job goes through a printer of this name
  std::string printerData;   // file keeping that printer's data (empty: in memory)
  uint32_t chunkBytes = 65536;
  bool trace = false;
  bool force = false;         // settings the machine cannot work with are used as given
  bool appendPageEnd = true;  // end the input with "PG;" when its last job has no page end
  int64_t maxJobBytes = 0;    // the job record's budget (0: the engine's bound)
  std::string preview;        // when set: a PNG or SVG preview of the job file written there
};

// Feeds the input to debut in chunks. Without --printer and with an output file, the engine writes each
// job to a file itself (its output-to-file setting) and the output file gathers every job in order;
// otherwise jobs go to a printer whose output is the output file or standard output. A regular output
// file is replaced only when a job was written. Returns the exit status: 1 when a job was aborted, the
// input ended without a page end or the output did not take every byte.
int Print(const PrintArguments& arguments);

// The jobs one call of debut ended, as a host counts them from the records: every page end the call
// took in (one piece of data may hold several pages) closed a job, the last one through the abort path
// when the call failed. wasOpen and pagesBefore are the job-open flag and the page counter before the
// call; failed tells whether it ended through the engine's error frame.
struct JobsEnded {
  int written = 0;
  int aborted = 0;
  bool any() const { return written + aborted > 0; }
};
JobsEnded JobsEndedByCall(const OstrelinContext& ctx, int32_t wasOpen, int32_t pagesBefore, bool failed);

}  // namespace ostrelin::tools
