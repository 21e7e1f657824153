#pragma once

// The review library's file work shares the evidence core's thread spreading.

#include "core/review/ParallelTasks.h"

namespace velmora::app {

using core::parallelThreads;
using core::runInParallel;

}  // namespace velmora::app
