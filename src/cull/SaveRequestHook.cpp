// Stand-in for the cull's debounced save: counts the requests the review operations make.
#include "cull/CullSession.h"

void CullSession::scheduleSave() {
    // FIXME: replaced by the debounced save once that is built; the real one must keep counting
    // (++saveRequests_), since the review tests read saveRequestCount().
    ++saveRequests_;
}
