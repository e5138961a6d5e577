/*
 * Runs one HTTP request through blocking calls that another thread can break off, and keeps the
 * pointers by which that other thread finds the request. A driving call looks the request up under
 * handleMutex_ in openHandle() and then works on it without the lock, so close() can get in while
 * the call waits. After close() the closed_ flag turns later calls away. HttpCancel and
 * ActiveRequestSlot follow one pattern: the pointer is taken under their mutex and close() is
 * called after that mutex is released.
 */
#include "net/async_http.h"

#include <utility>

namespace net {

using platform::http::Request;
using platform::http::SetLastError;

AsyncHttp::AsyncHttp(std::unique_ptr<Request> request) : handle_(std::move(request)) {}

AsyncHttp::~AsyncHttp() {
    // Nobody else holds a reference, so no thread is inside the request.
    close();
}

std::shared_ptr<AsyncHttp> AsyncHttp::create(std::unique_ptr<Request> request) {
    if (!request) return nullptr;
    // The constructor is private, so std::make_shared could not reach it; the object is built with
    // new inside this member.
    return std::shared_ptr<AsyncHttp>(new AsyncHttp(std::move(request)));
}

std::shared_ptr<AsyncHttp> AsyncHttp::openRequest(const HttpSession& session, const std::string& method,
                                                  const std::string& url) {
    std::unique_ptr<Request> request = Request::open(method, url, session.limits, session.userAgent, session.connections);
    if (!request) return nullptr;
    return create(std::move(request));
}

// The lock covers only the look-up. Held through a blocking send or read, it would make close()
// wait for the very call it has to break off.
Request* AsyncHttp::openHandle() {
    std::lock_guard<std::mutex> lock(handleMutex_);
    if (closed_ || !handle_) {
        SetLastError(platform::http::kErrorCancelled);
        return nullptr;
    }
    // The object outlives the call: the caller holds a shared reference, and
    // close() never frees it.
    return handle_.get();
}

bool AsyncHttp::addHeader(const std::string& name, const std::string& value) {
    Request* r = openHandle();
    return r && r->addHeader(name, value);
}

bool AsyncHttp::setRedirectPolicy(platform::http::RedirectPolicy policy) {
    Request* r = openHandle();
    if (!r) return false;
    r->setRedirectPolicy(policy);
    return true;
}

bool AsyncHttp::sendRequest(const std::string& body) {
    Request* r = openHandle();
    return r && r->send(body);
}

bool AsyncHttp::receiveResponse() {
    Request* r = openHandle();
    return r && r->receiveResponse();
}

bool AsyncHttp::queryDataAvailable(uint64_t* count) {
    Request* r = openHandle();
    uint64_t n = 0;
    bool ok = r && r->queryDataAvailable(n);
    // A false return also reports 0 bytes, so the count alone does not tell the end of the body
    // from a failure; the return value does.
    if (count) *count = ok ? n : 0;
    return ok;
}

bool AsyncHttp::readData(void* buffer, uint64_t size, uint64_t* count) {
    Request* r = openHandle();
    uint64_t n = 0;
    bool ok = r && r->read(buffer, size, n);
    if (count) *count = ok ? n : 0;
    return ok;
}

bool AsyncHttp::queryStatus(int* status) {
    Request* r = openHandle();
    if (!r) return false;
    // A status of zero or less counts as no answer yet and is reported as a missing header.
    if (r->status() <= 0) {
        SetLastError(kErrorHeaderNotFound);
        return false;
    }
    if (status) *status = r->status();
    return true;
}

bool AsyncHttp::queryStatusText(std::string& text) {
    Request* r = openHandle();
    if (!r) return false;
    text = r->statusText();
    return true;
}

bool AsyncHttp::queryHeader(const std::string& name, std::string& out) {
    Request* r = openHandle();
    if (!r) return false;
    // The value is fetched into a local, so out stays untouched on either failure.
    std::string value;
    if (!r->header(name, value)) {
        SetLastError(kErrorHeaderNotFound);
        return false;
    }
    if (value.size() > 511) {
        SetLastError(platform::http::kErrorInsufficientBuffer);
        return false;
    }
    out = value;
    return true;
}

bool AsyncHttp::queryRawHeaders(std::string& out) {
    Request* r = openHandle();
    if (!r) return false;
    if (r->rawHeaders().empty()) {
        SetLastError(kErrorHeaderNotFound);
        return false;
    }
    out = r->rawHeaders();
    return true;
}

bool AsyncHttp::queryUrl(std::string& out) {
    Request* r = openHandle();
    if (!r) return false;
    out = r->url();
    return true;
}

void AsyncHttp::close() {
    std::lock_guard<std::mutex> lock(handleMutex_);
    if (closed_) return;
    // Set under the same lock openHandle() takes, so a call that starts afterwards gets no
    // request. handle_ itself stays in place, because the driving thread may still be inside it.
    closed_ = true;
    if (handle_) handle_->close();
}

bool AsyncHttp::isClosed() {
    std::lock_guard<std::mutex> lock(handleMutex_);
    return closed_;
}

void HttpCancel::cancel() {
    std::shared_ptr<AsyncHttp> request;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag and the look-up share one locked step with registerRequest(): a request is
        // either registered before and closed here, or refused afterwards.
        cancelled_ = true;
        request = active_.lock();
    }
    if (request) request->close();
}

bool HttpCancel::isCancelled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
}

bool HttpCancel::registerRequest(const std::shared_ptr<AsyncHttp>& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return false;
    // Kept as a weak pointer, so the token does not prolong the request's life; cancel() simply
    // finds nothing once it is gone.
    active_ = request;
    return true;
}

void HttpCancel::unregisterRequest() {
    std::lock_guard<std::mutex> lock(mutex_);
    active_.reset();
}

void StoreActiveRequest(ActiveRequestSlot& slot, std::shared_ptr<AsyncHttp> request) {
    // Dropping the last reference runs the destructor, which closes the request; that work should
    // not hold up other users of the slot.
    std::shared_ptr<AsyncHttp> previous;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        previous = std::move(slot.active);
        slot.active = std::move(request);
    }
    // The previous request is released outside the lock.
}

std::shared_ptr<AsyncHttp> CopyActiveRequest(ActiveRequestSlot& slot) {
    std::lock_guard<std::mutex> lock(slot.mutex);
    return slot.active;
}

void AbortActiveRequest(ActiveRequestSlot& slot) {
    std::shared_ptr<AsyncHttp> request;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        // Taking the pointer out means a second abort finds nothing to close. A worker holding a
        // copy keeps the object alive and sees its next call fail.
        request = std::move(slot.active);
        slot.active.reset();
    }
    if (request) request->close();
}

} // namespace net
