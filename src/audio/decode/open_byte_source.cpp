#include "audio/decode/open_byte_source.h"

#include "io/file_byte_source.h"
#include "net/failure_text.h"
#include "net/http_open.h"
#include "net/url_redact.h"
#include "platform/log.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

namespace io {

namespace {

// The address that failed last. Made once and never destroyed: an opening worker that the exit does not wait for
// may still note a failure while the exit handlers run.
struct FailedAddress {
    std::mutex mutex;
    std::string address;
    std::chrono::steady_clock::time_point at;
};

FailedAddress& LastFailed() {
    static FailedAddress* failed = new FailedAddress;
    return *failed;
}

// A file from a server that cannot send ranges, read front to back: the download keeps only a window behind the
// reader, so a read further back (a seek towards the start) asks for the address again and reads forward from its
// start. Only the reader's thread calls read(); the others may stop it and ask how it failed meanwhile.
class ReopeningSource : public ByteSource {
public:
    ReopeningSource(std::string address, std::unique_ptr<ByteSource> first)
        : address_(std::move(address)), size_(first->size()), current_(std::move(first)) {}

    uint64_t read(uint64_t position, void* destination, uint64_t length) override {
        std::shared_ptr<ByteSource> source = current();
        if (position < readEnd_ && source->availableAt(position) == 0 && !stopped_.load()) {
            platform::Log("http: server neumi Range - pro cteni od %llu B se adresa otevira znovu od zacatku (%s)",
                          static_cast<unsigned long long>(position), net::RedactUrlForLog(address_).c_str());
            std::string error;
            std::unique_ptr<ByteSource> fresh = net::OpenHttpSource(address_, &error);
            if (!fresh || fresh->size() != size_) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (error_.empty()) error_ = fresh ? "soubor na serveru se mezitim zmenil" : error;
                failed_ = true;
                return 0;
            }
            if (hint_) fresh->setReadHint(*hint_);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                current_ = std::move(fresh);
                source = current_;
            }
            // A stop that came while the new answer was on its way reaches the new source too.
            if (stopped_.load()) source->stop();
        }
        const uint64_t got = source->read(position, destination, length);
        readEnd_ = position + got;
        return got;
    }
    uint64_t size() override { return size_; }
    bool isSeekable() override { return false; }
    bool failed() override { return failed_.load() || current()->failed(); }
    std::string lastError() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_.empty()) return error_;
        }
        return current()->lastError();
    }
    void stop() override {
        stopped_ = true;
        current()->stop();
    }
    std::string describe() override { return current()->describe(); }
    int64_t availableAt(uint64_t position) override { return current()->availableAt(position); }
    bool isTemporarilyUnavailable() override { return current()->isTemporarilyUnavailable(); }
    void setReadHint(int64_t milliseconds) override {
        hint_ = milliseconds;
        current()->setReadHint(milliseconds);
    }

private:
    std::shared_ptr<ByteSource> current() {
        std::lock_guard<std::mutex> lock(mutex_);
        return current_;
    }

    const std::string address_;
    const uint64_t size_;
    std::mutex mutex_;
    std::shared_ptr<ByteSource> current_; // replaced by the reader's thread only, under the mutex
    std::string error_;
    std::atomic<bool> failed_{false};
    std::atomic<bool> stopped_{false};
    uint64_t readEnd_ = 0;        // reader's thread only
    std::optional<int64_t> hint_; // reader's thread only
};

} // namespace

bool AddressFailedJustNow(const std::string& address) {
    FailedAddress& failed = LastFailed();
    std::lock_guard<std::mutex> lock(failed.mutex);
    return address == failed.address && std::chrono::steady_clock::now() - failed.at < std::chrono::seconds(2);
}

std::unique_ptr<ByteSource> OpenByteSourceUtf8(const std::string& pathOrUrl, std::string* error) {
    if (IsHttpUrl(pathOrUrl)) {
        std::unique_ptr<ByteSource> source =
            net::IsHlsUrl(pathOrUrl) ? net::OpenHlsReader(pathOrUrl, error) : net::OpenHttpSource(pathOrUrl, error);
        if (!source) {
            FailedAddress& failed = LastFailed();
            std::lock_guard<std::mutex> lock(failed.mutex);
            failed.address = pathOrUrl;
            failed.at = std::chrono::steady_clock::now();
            return source;
        }
        // A file (its length known) that the server sends only from the start can still be read backwards.
        if (!source->isSeekable() && source->size() != ByteSource::kUnknownSize && !net::IsHlsUrl(pathOrUrl))
            return std::make_unique<ReopeningSource>(pathOrUrl, std::move(source));
        return source;
    }
    return FileByteSource::Open(pathOrUrl, error);
}

std::unique_ptr<ByteSource> OpenByteSource(const std::string& pathOrUrl, std::string* error) {
    return OpenByteSourceUtf8(pathOrUrl, error);
}

namespace {

// The address a reader of this thread opened and gave back, with its source still open.
struct ParkedStream {
    std::string address;
    std::unique_ptr<ByteStream> stream;
};
thread_local ParkedStream parked;

} // namespace

void ParkByteStream(const std::string& address, std::unique_ptr<ByteStream> stream) {
    parked.stream.reset();
    if (!stream || !IsHttpUrl(address) || stream->source->failed() || !stream->seek(0)) {
        parked.address.clear();
        return;
    }
    parked.address = address;
    parked.stream = std::move(stream);
}

std::unique_ptr<ByteStream> OpenByteStream(const std::string& pathOrUrl, std::string* error) {
    if (parked.stream) {
        std::unique_ptr<ByteStream> taken = std::move(parked.stream);
        const bool same = parked.address == pathOrUrl;
        parked.address.clear();
        if (same && taken->seek(0)) return taken;
    }
    std::unique_ptr<ByteSource> source = OpenByteSource(pathOrUrl, error);
    if (!source) return nullptr;
    auto stream = std::make_unique<ByteStream>();
    stream->source = std::move(source);
    return stream;
}

std::string NetworkFailureOf(const std::string& address) {
    if (!IsHttpUrl(address)) return {};
    std::string error;
    std::unique_ptr<ByteSource> source = OpenByteSourceUtf8(address, &error);
    if (!source) return net::DescribeSourceFailure(error.empty() ? std::string("nelze otevrit") : error);
    source->setReadHint(-1);
    char probe[16];
    if (source->read(0, probe, sizeof probe) > 0) return {};
    const std::string text = source->lastError();
    return text.empty() ? std::string("server neposlal zadna data") : net::DescribeSourceFailure(text);
}

} // namespace io
