// The processes this test started: their ids, and what /proc tells of each.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace docextract::testing {

// The processes this process started and has not waited for (from /proc).
std::vector<pid_t> children_of_this_process();

// A "Name: value kB" field of /proc/<pid>/`file` ("status", "smaps_rollup") in kB; -1 when
// the process or the field is not there.
long proc_field_kb(pid_t pid, const std::string& file, const std::string& field);

}  // namespace docextract::testing
