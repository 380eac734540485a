// The release of everything a job's records hold: one list of the record-held resources, run on
// every path that ends a job (closing, abort path, ostrelinClean, a new ostrelinInit).
#pragma once

#include "engine/records.h"

namespace ostrelin {

// What becomes of the job's sink when the job is released. Only an engine-owned stream is ever
// closed here (a named output file, the rendering road's scratch sink): host handles belong to the
// host, a series stream to its series.
enum class SinkOnRelease {
  kKeep,   // left open: a named file the next page of the same data goes on in, or a host handle
  kClose,  // closed and forgotten
};

// Frees and closes every buffer, file and device context the records hold, forgets them, empties the
// bounding box and marks no job open. Returns false when closing the sink failed (its last bytes may
// not have reached it).
bool ReleaseJob(Context& ctx, Spool& spool, Job& job, SinkOnRelease sink);

}  // namespace ostrelin
