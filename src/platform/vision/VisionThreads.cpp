#include "platform/vision/VisionThreads.h"

#include <sys/resource.h>
#include <unistd.h>

namespace VisionThreads {

bool yieldToOthers() {
    // On Linux the nice value belongs to the thread named by its id, not to the whole process.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10) == 0;
}

} // namespace VisionThreads
