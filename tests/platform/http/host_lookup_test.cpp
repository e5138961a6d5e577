// A request closed while its host name lookup hangs (a name server that does not answer) ends at once: the thread
// that drives it is free again without waiting for the lookup, so a cancelled network worker can be joined.

#include "platform/http/http_client.h"
#include "support/wait.h"

#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

constexpr const char* kHangingHost = "lookup-hangs.invalid";
std::atomic<int> gHeldLookups{0};
std::atomic<bool> gReleaseLookups{false};

} // namespace

// Every host name lookup of this test executable passes through here: the name above is held until the test lets it
// go (30 s at most) and then fails as a dead name server's would; every other name goes to the C library. Declared as
// the C library declares it (a cancellation point, so without a no-throw promise).
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
    using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const Lookup real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node != nullptr && std::strcmp(node, kHangingHost) == 0) {
        gHeldLookups.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!gReleaseLookups.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return EAI_AGAIN;
    }
    return real != nullptr ? real(node, service, hints, res) : EAI_FAIL;
}

namespace {

using platform::http::Request;

TEST(HttpHostLookup, ARequestClosedWhileItsLookupHangsEndsAtOnce) {
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(proxy);
    struct Release {
        ~Release() { gReleaseLookups.store(true); }
    } release;
    std::unique_ptr<Request> request =
        Request::open("GET", std::string("http://") + kHangingHost + "/list.m3u", {8000, 8000, 8000}, "Ulvo");
    ASSERT_TRUE(request);
    // As the program's cancels do: a close from another thread and the owner's delete take turns, so the request
    // is never closed while it is being freed.
    std::mutex guard;
    Request* closable = request.get();
    std::atomic<bool> ended{false};
    std::atomic<uint32_t> error{0};
    std::thread worker([&, owned = std::move(request)]() mutable {
        if (!owned->send({})) error.store(platform::http::LastError());
        {
            std::lock_guard<std::mutex> lock(guard);
            owned.reset(); // what the worker does with a failed request before it ends
            closable = nullptr;
        }
        ended.store(true);
    });
    const bool held = testsupport::WaitFor([] { return gHeldLookups.load() == 1; }, 20000);
    if (held) {
        std::lock_guard<std::mutex> lock(guard);
        if (closable != nullptr) closable->close();
    }
    // The lookup is still held: only a request that does not wait for it ends within this.
    const bool endedWhileHeld = testsupport::WaitFor([&] { return ended.load(); }, 5000);
    gReleaseLookups.store(true);
    worker.join();
    ASSERT_TRUE(held) << "the request never asked for its host name";
    EXPECT_TRUE(endedWhileHeld) << "the closed request waited for its host name lookup";
    EXPECT_EQ(error.load(), platform::http::kErrorCancelled);
}

} // namespace
