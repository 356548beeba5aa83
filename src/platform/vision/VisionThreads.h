// Threads that do vision work in the background, beside work the user waits for.
#pragma once

namespace VisionThreads {

// Lowers the calling thread's scheduling priority (nice 10), so that it takes the cores other
// threads of the process leave over when cores are short. The thread keeps it for good: taking it
// back needs privileges. False when the system refused. Never throws.
bool yieldToOthers();

} // namespace VisionThreads
