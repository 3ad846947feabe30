#pragma once

// Asks the main loop to hand out the toolkit's queued calls (CallAfter, wxQueueEvent)
// ahead of drawing and text layout. The toolkit hands them out only once the loop is
// otherwise idle, so a call queued by a worker waits behind every frame and every
// layout step in progress: during a fast run of small files, a good part of the run.
// Any thread.
void HandOutQueuedCallsSoon();
