#pragma once

// Independent file work spread over the cores: packing and unpacking a
// project's archive, reading a project's takes, hashing a snapshot's files.

#include <cstddef>
#include <functional>

namespace velmora::core {

// Threads for file work: one per core, at least one.
unsigned parallelThreads() noexcept;

// Runs task(0) .. task(count - 1), each once, on up to parallelThreads()
// threads (the calling one among them), taking indices in increasing order,
// and returns when all have run. When tasks throw, the exception of the lowest
// index rethrows here; once one has thrown, tasks of higher indices not yet
// begun are skipped, so the exception is the one a run in order would give.
void runInParallel(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace velmora::core
