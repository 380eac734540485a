// The HPGL page driver: reads commands from the spool buffer and dispatches them.
#pragma once

#include "engine/records.h"

namespace ostrelin::hpgl {

// Consumes HPGL from spool.readPos up to spool.dataEnd (the spool buffer holds the job's unread bytes;
// spool.pageComplete tells whether the data end with a page end), writing strokes to the plot command
// file, until the stop rule raises spool.stopFlag; sets ctx.pageEndFlag at a page-ending command.
void RunPageDriver(Context& ctx, Spool& spool, Job& job);

// Names the command that starts at start in the spool buffer: the input offset of start among all the
// bytes handed to debut with the records, and the command's first bytes (two letters, "!" and two
// letters, or ESC and what names the escape); where->known is OSTRELIN_WHERE_INPUT.
void NameCommandAt(const Context& ctx, const Spool& spool, const uint8_t* start, OstrelinErrorWhere* where);

// The command the data the spool record still holds begin with (the one a document ended inside when
// its page end did not close it), named in *where; false when those data start no command.
bool PendingCommand(const Context& ctx, const Spool& spool, OstrelinErrorWhere* where);

}  // namespace ostrelin::hpgl
