// What the process sets up before it does anything else.
#pragma once

namespace bildfang {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the run
// opens lands on one of them (console text would go into it, or a page's bytes to the console).
// Ignores SIGXFSZ, so that a file-size limit makes a write fail like a full disk (error 61)
// instead of killing the run. From here on, memory that runs out ends the run through the failure
// report (error 14), never by a terminate.
void prepare_process();

}  // namespace bildfang
