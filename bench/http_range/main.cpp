// Reads a 200 MB file from a loopback server through the range source and,
// in the same run, fetches it with `curl -o /dev/null`, alternating round by
// round; prints both rates and their ratio for the median and the best round.
// Run by hand: build/bench/http_range/bench_http_range [MB] [rounds] [read size]
#include "net/http_open.h"
#include "support/http_test_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Page faults of the calling thread: the reading thread's own, not those other threads take for it.
long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Reads the whole source front to back in pieces of the given size, as a decoder does.
double RangeSourceSeconds(const std::string& url, uint64_t expected, size_t piece) {
    auto start = Clock::now();
    std::string error;
    auto source = net::OpenHttpSource(url, &error);
    if (!source) {
        std::fprintf(stderr, "open failed: %s\n", error.c_str());
        return -1;
    }
    std::vector<char> buffer(piece);
    uint64_t position = 0;
    while (position < expected) {
        uint64_t got = source->read(position, buffer.data(), buffer.size());
        if (got == 0) break;
        position += got;
    }
    double s = Seconds(start);
    if (position != expected) {
        std::fprintf(stderr, "short read: %llu of %llu\n", static_cast<unsigned long long>(position),
                     static_cast<unsigned long long>(expected));
        return -1;
    }
    return s;
}

double CurlSeconds(const std::string& url) {
    auto start = Clock::now();
    std::string command = "curl -s -o /dev/null '" + url + "'";
    if (std::system(command.c_str()) != 0) return -1;
    return Seconds(start);
}

} // namespace

int main(int argc, char** argv) {
    const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const size_t piece = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 65536;
    const uint64_t size = megabytes * 1000 * 1000;

    testsupport::HttpTestServer server;
    testsupport::HttpScript file;
    file.body = testsupport::HttpTestServer::Pattern(0, size);
    file.honourRange = true;
    file.acceptRanges = true;
    server.route("/file.bin", file);
    const std::string url = server.url("/file.bin");

    std::vector<double> curlTimes, rangeTimes;
    for (int i = 0; i < rounds; ++i) {
        double c = CurlSeconds(url);
        long faults = MinorFaults();
        double r = RangeSourceSeconds(url, size, piece);
        faults = MinorFaults() - faults;
        if (c < 0 || r < 0) return 1;
        std::printf("round %d: curl %.3f s, range source %.3f s (%ld page faults on the reading thread)\n", i + 1, c, r, faults);
        curlTimes.push_back(c);
        rangeTimes.push_back(r);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double curlMedian = size / median(curlTimes) / 1e6, rangeMedian = size / median(rangeTimes) / 1e6;
    const double curlBest = size / *std::min_element(curlTimes.begin(), curlTimes.end()) / 1e6;
    const double rangeBest = size / *std::min_element(rangeTimes.begin(), rangeTimes.end()) / 1e6;
    std::printf("%llu MB, median of %d: curl %.0f MB/s, range source %.0f MB/s, range source / curl = %.2f\n",
                static_cast<unsigned long long>(megabytes), rounds, curlMedian, rangeMedian, rangeMedian / curlMedian);
    std::printf("%llu MB, best of %d: curl %.0f MB/s, range source %.0f MB/s, range source / curl = %.2f\n",
                static_cast<unsigned long long>(megabytes), rounds, curlBest, rangeBest, rangeBest / curlBest);
    return 0;
}
