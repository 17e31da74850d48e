#pragma once

#include <string>
#include <vector>

#include "calendar/store.h"
#include "events/link.h"
#include "events/listing.h"

namespace calpeek {

// Runs the one command that args names and writes its reply to `fd`.
// Returns the process's exit status.
int run(Store& store, const LinkPattern& linkPattern, const std::vector<std::string>& args,
        const Clock& clock, int fd);

}  // namespace calpeek
