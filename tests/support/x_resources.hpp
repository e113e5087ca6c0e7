#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace vindle::test {

// What the X server on `display` holds for the connections of process `pid`, by resource type
// ("WINDOW", "GC", "COLORMAP", ...), summed over its connections: the X-Resource extension's
// view, read by tests/support/x_resources.py. Fails the test when it cannot be read.
std::map<std::string, int> x_resources_of(const std::string& display, pid_t pid);

}  // namespace vindle::test
