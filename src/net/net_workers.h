#pragma once

#include <functional>
#include <memory>

// Workers that carry one network job for an owner that does not wait for them: an address check or a directory
// search that the user superseded or walked away from. None of them is detached. Each runs on a thread kept here
// with the cancel token its owner holds; when the process exits, every one still running is cancelled and joined
// before the HTTP and TLS libraries run their own exit handlers, so that no thread is inside those libraries while
// they tear their state down.
//
// Threads: any thread may start workers. Starting never waits on a running worker (finished ones are joined, which
// does not block). The exit step waits at most 2 s per worker; one that stays is given up like any hung thread
// (platform::AbandonedThreadCount).
namespace net {

class HttpCancel;

// Runs work on a new thread. cancel is the token the work's requests run under; it is cancelled at exit.
void StartNetWorker(std::shared_ptr<HttpCancel> cancel, std::function<void()> work);

// Cancels every worker still running and joins them all (what the exit does). Any thread but a worker's own.
void StopNetWorkers();

// The cancel token of the worker the calling thread runs, null on any other thread. SendHttpRequest runs a request
// without a token of its own under it, so whatever a worker's job asks of the network ends when the worker is
// cancelled.
std::shared_ptr<HttpCancel> CurrentWorkerCancel();

} // namespace net
