// A document whose connection ends before the document does is a failed upload, not a short document:
// the job is aborted with a message instead of engraving the part that arrived.
#pragma once

#include <pappl/pappl.h>

namespace ostrelin::printer {

// Called for each job PAPPL creates, on the thread that receives its document.
void NoteJobReceiving(pappl_job_t* job);

}  // namespace ostrelin::printer
