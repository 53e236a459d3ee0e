// Reports of an abandoned reply that may still arrive.
#pragma once

namespace tav {

// After a reply was abandoned part-way (time-out, malformed report), reads
// and drops its remaining reports, so that the next command never takes
// them for its own reply. Does nothing when no reply was abandoned.
void discard_stale_input();

}  // namespace tav
