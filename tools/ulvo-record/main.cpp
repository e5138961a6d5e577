// ulvo-record: records inputs of a capture device or of a multichannel driver (a JACK server) through the player's
// recorder, one mono WAV file per chosen input in a dated folder under FOLDER, as the player does.
//
//   ulvo-record --device NAME|--driver SERVER --channels LIST --seconds S [--float] FOLDER
//   ulvo-record --repair FILE
//
// LIST holds 1-based inputs and ranges ("1,2,5-8"); an input the device does not have is left out. Prints the
// recording folder and the status at the end; exits 1 when the recording could not start, 2 when it was incomplete.
// While it records, the list of its files is kept in FOLDER/.ulvo-record-bezi.txt; a take whose process was killed
// gets its headers mended by the next run into the same FOLDER, or by --repair (which exits 1 when FILE is not a WAV
// file of the recorder's or cannot be written).

#include "audio/core/device.h"
#include "audio/engine/asio_bus.h"
#include "audio/recorder/recorder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: ulvo-record --device NAME|--driver SERVER --channels LIST --seconds S [--float] "
                         "FOLDER\n       ulvo-record --repair FILE\n  LIST: 1-based inputs and ranges, e.g. 1,2,5-8\n");
    return 64;
}

bool ParseChannels(const std::string& text, std::vector<audio::RecordChannel>& out) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(at, end - at);
        char* rest = nullptr;
        const long first = std::strtol(item.c_str(), &rest, 10);
        long last = first;
        if (*rest == '-') last = std::strtol(rest + 1, &rest, 10);
        if (item.empty() || *rest != '\0' || first < 1 || last < first || last > 1024) return false;
        for (long c = first; c <= last; ++c)
            out.push_back({static_cast<int>(c - 1), ""});
        at = end + 1;
    }
    return !out.empty();
}

} // namespace

int main(int argc, char** argv) {
    std::string device, folder, channelText;
    bool haveDevice = false;
    double seconds = -1.0;
    int format = 0;
    if (argc == 3 && std::string(argv[1]) == "--repair") {
        if (!audio::RepairRecordingHeader(argv[2])) {
            std::fprintf(stderr, "ulvo-record: %s: not a recording that can be repaired\n", argv[2]);
            return 1;
        }
        std::printf("repaired: %s\n", argv[2]);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--device" && hasValue) {
            device = argv[++i];
            haveDevice = true;
        } else if (arg == "--driver" && hasValue) {
            device = std::string("ASIO: ") + argv[++i];
            haveDevice = true;
        } else if (arg == "--channels" && hasValue) {
            channelText = argv[++i];
        } else if (arg == "--seconds" && hasValue) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--float") {
            format = audio::WavWriter::kFormatFloat;
        } else if (!arg.empty() && arg[0] != '-' && folder.empty()) {
            folder = arg;
        } else {
            return Usage();
        }
    }
    std::vector<audio::RecordChannel> channels;
    if (!haveDevice || folder.empty() || !(seconds > 0.0) || !ParseChannels(channelText, channels)) return Usage();

    audio::core::Context context;
    const bool needsSoundSystem = device.rfind("ASIO: ", 0) != 0;
    if (needsSoundSystem && context.init() != audio::core::Result::Success) {
        std::fprintf(stderr, "ulvo-record: no sound system\n");
        return 1;
    }
    audio::AsioBusRegistry registry;
    audio::Recorder recorder(&context, &registry);
    const std::string unfinished = folder + "/.ulvo-record-bezi.txt";
    if (const int repaired = audio::RepairUnfinishedRecordings(unfinished); repaired > 0)
        std::printf("repaired from an unfinished run: %d file(s)\n", repaired);
    recorder.setUnfinishedListPath(unfinished);
    std::string error;
    if (!recorder.start(device, folder, channels, format, &error)) {
        std::fprintf(stderr, "ulvo-record: %s\n", error.c_str());
        return 1;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds + 30.0);
    while (recorder.recordedSeconds() < seconds && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    recorder.stop();
    std::printf("folder: %s\n", recorder.folder().c_str());
    for (const std::string& file : recorder.files())
        std::printf("file: %s\n", file.c_str());
    std::printf("seconds: %.3f\ndropped frames: %llu\ndevice lost: %s\nwrite failed: %s\n", recorder.recordedSeconds(),
                static_cast<unsigned long long>(recorder.droppedFrames()), recorder.deviceLost() ? "yes" : "no",
                recorder.writeFailed() ? "yes" : "no");
    recorder.closeDevice();
    return recorder.incomplete() ? 2 : 0;
}
