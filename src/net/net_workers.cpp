#include "net/net_workers.h"

#include "net/async_http.h"
#include "platform/http/http_client.h"
#include "platform/threads.h"

#include <atomic>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace net {

namespace {

constexpr unsigned kExitJoinMs = 2000;

thread_local std::shared_ptr<HttpCancel> tWorkerCancel;

struct Worker {
    std::thread thread;
    std::shared_ptr<HttpCancel> cancel;
    std::shared_ptr<std::atomic<bool>> finished;
};

class WorkerRegistry {
public:
    // The transfer library (and the TLS library under it) registers its exit handlers when it is set up. Set up
    // before this object exists, it is torn down only after this object's destructor has joined the workers.
    WorkerRegistry() { platform::http::GlobalInit(); }
    ~WorkerRegistry() { stopAll(); }

    void start(std::shared_ptr<HttpCancel> cancel, std::function<void()> work) {
        auto finished = std::make_shared<std::atomic<bool>>(false);
        std::list<Worker> ended;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = workers_.begin(); it != workers_.end();) {
                auto next = std::next(it);
                if (it->finished->load(std::memory_order_acquire)) ended.splice(ended.end(), workers_, it);
                it = next;
            }
            std::thread thread([work = std::move(work), finished, cancel] {
                tWorkerCancel = cancel;
                work();
                tWorkerCancel.reset();
                finished->store(true, std::memory_order_release);
            });
            workers_.push_back({std::move(thread), std::move(cancel), std::move(finished)});
        }
        // These have returned from their work; joining them only collects the ended threads.
        for (Worker& w : ended)
            w.thread.join();
    }

    void stopAll() {
        std::list<Worker> all;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            all.swap(workers_);
        }
        for (Worker& w : all)
            if (w.cancel) w.cancel->cancel();
        for (Worker& w : all) {
            std::shared_ptr<HttpCancel> cancel = w.cancel;
            platform::JoinWithTimeout(w.thread, kExitJoinMs, [cancel] {
                if (cancel) cancel->cancel();
            });
        }
    }

private:
    std::mutex mutex_;
    std::list<Worker> workers_;
};

WorkerRegistry& TheRegistry() {
    static WorkerRegistry registry;
    return registry;
}

} // namespace

void StartNetWorker(std::shared_ptr<HttpCancel> cancel, std::function<void()> work) {
    TheRegistry().start(std::move(cancel), std::move(work));
}

void StopNetWorkers() {
    TheRegistry().stopAll();
}

std::shared_ptr<HttpCancel> CurrentWorkerCancel() {
    return tWorkerCancel;
}

} // namespace net
