// Job assembly: the job header, the raster work of every layer, the vector work and the closing
// records with the estimated time.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/job_stream.h"
#include "engine/records.h"

namespace ostrelin {

// Writes the whole job of the records to the job's sink, chosen once: the job header, then the rest.
void WriteJob(Context& ctx, Spool& spool, Job& job);

// Writes "!LA 192;" and the 192-byte job header (plate and resolutions exchanged for the turned
// orientations, in the copy that is written).
void WriteJobHeader(Context& ctx, JobSink& sink);

// Writes everything after the job header and stores the estimated time in the printer data when the
// sink is the printer.
void AssembleJob(Context& ctx, Spool& spool, Job& job, JobSink& sink);

// Plot command files of a classic-controller job from this length on (64 KiB) have the estimating
// run planned on a second thread beside the job run; shorter ones are planned one run after the
// other. Tests move it to take either way.
extern std::atomic<int64_t> estimateBesideBytes;

// True for the colour modes that take the raster pass (1, 4, 5 and 7).
bool TakesRasterPass(int colourMode);

// The estimated time as sent in "TE": whole seconds, truncated, kept within 0 .. 2^32 - 1.
uint32_t EstimatedSeconds(double seconds);

}  // namespace ostrelin
