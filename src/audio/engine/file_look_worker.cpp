/*
 * Hands each batch of paths to a detached thread through a shared request, which the caller polls
 * by a flag; replacing the request merely drops the caller's reference.
 */
#include "audio/engine/file_look_worker.h"

#include <thread>
#include <utility>

FileLookWorker::FileLookWorker(Look look) : look_(std::make_shared<const Look>(std::move(look))) {}

uint64_t FileLookWorker::start(std::vector<std::string> paths) {
    auto request = std::make_shared<Request>();
    request->paths = std::move(paths);
    newest_ = request;
    waiting_ = true;
    std::thread([request, look = look_] {
        for (const std::string& path : request->paths)
            request->looks[path] = (*look)(path);
        // Release pairs with the acquire in take, so the filled map is visible once the flag is.
        request->done.store(true, std::memory_order_release);
    }).detach();
    return ++number_;
}

bool FileLookWorker::take(FileLooks* looks, uint64_t* job) {
    if (!waiting_ || newest_ == nullptr || !newest_->done.load(std::memory_order_acquire)) return false;
    *looks = std::move(newest_->looks);
    if (job != nullptr) *job = number_;
    newest_.reset();
    waiting_ = false;
    return true;
}
