#pragma once

// Independent work spread over the cores, the one way the program does it:
// packing and unpacking a project's archive, reading a project's takes,
// hashing files, writing a profile's texts, drawing curves. A helper thread
// that cannot be started (a thread limit, no memory for its stack) leaves its
// share to the others, down to the calling thread alone; no task is lost or
// run twice.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace velmora::core {

// Threads for file work: one per core, at least one.
unsigned parallelThreads() noexcept;

// Runs task(0) .. task(count - 1), each once, on up to `threads` threads
// (the calling one among them), taking indices in increasing order, and
// returns when all have run. When tasks throw, the exception of the lowest
// index rethrows here; once one has thrown, tasks of higher indices not yet
// begun are skipped, so the exception is the one a run in order would give.
void runInParallel(std::size_t count, const std::function<void(std::size_t)>& task,
                   unsigned threads = parallelThreads());

// As runInParallel for make, while the calling thread calls take(0) ..
// take(count - 1) in increasing order, each as soon as its make has run: a
// consumer in order (a stream) starts on the first part while the others are
// made. No part is made `ahead` or more places past the next one to take,
// which bounds what waits. Rethrows the failure a run in order (make(0),
// take(0), make(1), ...) would meet first; no take is called past it, and no
// make begins once a take has failed. Without a thread to spare, it is that
// run in order.
void runInParallelInOrder(std::size_t count, const std::function<void(std::size_t)>& make,
                          const std::function<void(std::size_t)>& take, std::size_t ahead = SIZE_MAX);

}  // namespace velmora::core
