/*
 * Keeps a list of questions that one worker thread takes in order: ask appends a Queued entry, run
 * marks it Looking, probes with the mutex released and stores the result as Answered, and answer
 * or forget removes it. The list, the probe and the stop flag sit in Shared under one mutex. The
 * worker holds its own reference to Shared, so it can outlast the RouteWatch.
 */
#include "audio/engine/route_watch.h"

#include "platform/threads.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>

namespace audio {

namespace {
enum class QuestionState : uint8_t { Queued, Looking, Answered };
} // namespace

// Shared with the worker, which keeps it alive when it is given up at stop.
struct RouteWatch::Shared {
    struct Question {
        const void* key = nullptr;
        // A key can be forgotten and asked again while the worker is still looking, so results are
        // matched by serial: if question 1 is forgotten and its key returns as question 2, the
        // result of 1 is not stored under 2.
        uint64_t serial = 0;
        QuestionState state = QuestionState::Queued;
        OutputSelection route;
        Preparer prepare;
        RouteCheck check;
    };

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    Probe probe;
    uint64_t nextSerial = 1;
    std::vector<Question> questions;

    Question* find(const void* key) {
        for (Question& q : questions)
            if (q.key == key) return &q;
        return nullptr;
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] {
                return stopping || std::any_of(questions.begin(), questions.end(),
                                               [](const Question& q) { return q.state == QuestionState::Queued; });
            });
            // Tested before the search because stop empties the list. Past this line the wait
            // condition guarantees a Queued entry, so q cannot stay null.
            if (stopping) return;
            Question* q = nullptr;
            for (Question& each : questions)
                if (each.state == QuestionState::Queued) {
                    q = &each;
                    break;
                }
            q->state = QuestionState::Looking;
            // What the look needs is copied under the lock: once it is released, ask or forget can
            // move the vector's elements and leave q dangling.
            const uint64_t serial = q->serial;
            const OutputSelection route = q->route;
            const Probe look = probe;
            const Preparer prepare = q->prepare;
            // The look itself runs unlocked: the interface may ask, take answers and forget meanwhile.
            lock.unlock();
            RouteCheck check;
            check.route = route;
            // Without a probe the check keeps its defaults, so available stays false; the preparer
            // runs either way.
            if (look) check = look(route);
            if (prepare) prepare(check);
            lock.lock();
            for (Question& each : questions)
                if (each.serial == serial) {
                    each.state = QuestionState::Answered;
                    // The move empties check.device, so the test below finds a device only when no
                    // serial matched.
                    each.check = std::move(check);
                    break;
                }
            // A device opened for a question that is gone is closed here, unlocked (closing may take a moment).
            if (check.device) {
                lock.unlock();
                check.device.reset();
                lock.lock();
            }
        }
    }
};

RouteWatch::RouteWatch(Probe probe) : shared_(std::make_shared<Shared>()) {
    shared_->probe = std::move(probe);
}

RouteWatch::~RouteWatch() {
    stop();
}

void RouteWatch::setProbe(Probe probe) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // The worker copies the probe when it begins a look, so questions still queued get the new one
    // too.
    shared_->probe = std::move(probe);
}

void RouteWatch::ask(const void* key, const OutputSelection& route, Preparer prepare) {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->stopping || shared_->find(key) != nullptr) return;
        Shared::Question q;
        q.key = key;
        q.serial = shared_->nextSerial++;
        q.route = route;
        q.prepare = std::move(prepare);
        shared_->questions.push_back(std::move(q));
    }
    if (!worker_.joinable()) worker_ = std::thread([shared = shared_] { shared->run(); });
    // The wait condition is evaluated before the worker sleeps, so an entry pushed before it first
    // waits is not missed.
    shared_->wake.notify_one();
}

bool RouteWatch::asking(const void* key) const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->find(key) != nullptr;
}

bool RouteWatch::answer(const void* key, RouteCheck& out) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto& questions = shared_->questions;
    for (auto it = questions.begin(); it != questions.end(); ++it)
        if (it->key == key && it->state == QuestionState::Answered) {
            out = std::move(it->check);
            questions.erase(it);
            return true;
        }
    return false;
}

void RouteWatch::forget(const void* key) {
    std::vector<std::shared_ptr<core::Device>> opened;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        auto& questions = shared_->questions;
        for (Shared::Question& q : questions)
            if (q.key == key && q.check.device) opened.push_back(std::move(q.check.device));
        questions.erase(std::remove_if(questions.begin(), questions.end(),
                                       [key](const Shared::Question& q) { return q.key == key; }),
                        questions.end());
    }
    // Devices opened for the owner are closed off the interface thread (a device may take a moment to close).
    if (!opened.empty()) {
        try {
            std::thread([devices = std::move(opened)]() mutable { devices.clear(); }).detach();
        } catch (const std::system_error&) {
        }
    }
}

void RouteWatch::stop() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
        // A look still running then finds no entry for its serial, closes the device it may have
        // opened and leaves at the stopping test.
        shared_->questions.clear();
    }
    shared_->wake.notify_all();
    platform::JoinWithTimeout(worker_, kStopWaitMs);
}

} // namespace audio
