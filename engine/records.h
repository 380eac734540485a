// Internal names of the caller-owned records.
#pragma once

#include "ostrelin/ostrelin.h"

namespace ostrelin {

using Context = OstrelinContext;
using Spool = OstrelinSpool;
using Job = OstrelinJob;

}  // namespace ostrelin
