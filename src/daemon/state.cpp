#include "daemon/state.hpp"

#include "util/error.hpp"

namespace vindle::daemon {

void run() { throw Error("The bar itself is not part of this build yet"); }

}  // namespace vindle::daemon
