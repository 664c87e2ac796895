// The limits of document workers: the child processes that parse documents.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace docextract::intake {

// Address space of one worker (not applied under AddressSanitizer, see worker_pool.cc).
inline constexpr uint64_t kWorkerAddressSpaceBytes = uint64_t{1024} * 1024 * 1024;
// Processor time one document may take; a worker gets it afresh for each document.
inline constexpr unsigned kWorkerCpuSecondsPerDocument = 60;
// Time from a request to the end of its reply; the program stops a worker that takes longer.
inline constexpr std::chrono::milliseconds kWorkerWallLimit{std::chrono::seconds(60)};
// Started workers kept waiting for the next document, and how many documents one worker reads
// before it is replaced by a fresh one. Starting a worker costs about 20 ms of processor time
// (loading and linking the program): replaced every 500 documents, that is a few hundredths
// of a millisecond per document. A worker that failed or ran out of memory is replaced at
// once, whatever its count.
inline constexpr size_t kWarmWorkers = 2;
inline constexpr int kDocumentsPerWorker = 500;
// Memory a worker freed while reading documents stays with it while documents keep coming, so
// that the next one does not fault it in again; once none has come for this long, the worker
// gives it back to the system.
inline constexpr std::chrono::milliseconds kWorkerIdleBeforeReturningMemory{1000};
// Documents decoded or rendered at the same time; further callers wait their turn. One client
// gets at most half of the turns, so that its documents (hostile or only slow) never keep
// everybody else's waiting.
inline constexpr std::ptrdiff_t kDocumentsReadAtOnce = 4;
inline constexpr std::ptrdiff_t kDocumentsReadAtOnceForOneClient = kDocumentsReadAtOnce / 2;
// Workers that draw the pages of one document read page by page at the same time: its own
// turn and one more, taken only when it is free at once (a document never waits for a second
// turn, so two documents can never wait for each other's). Each holds one page at a time.
inline constexpr size_t kWorkersPerDocument = 2;

}  // namespace docextract::intake
