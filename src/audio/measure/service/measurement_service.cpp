/*
 * Turns one of two sound-level sources into values read by index and a per-second history.
 * applySettings starts the chosen source and stops the other; metricValue then reads a local meter
 * snapshot through the function pointers in MeasureMetrics, or looks up the row's smaartName in
 * the metrics last received. tickAt samples metric 0 about once a second and pushes it to
 * MeasureHistory, which updates three rolling averages as it goes. A missing value travels as NaN,
 * and the history drops it.
 */
#include "audio/measure/service/measurement_service.h"

#include "platform/log.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace audio {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Calibrated decides whether the offset is added: -20 dBFS with an offset of 110 gives 90 dB. The
// exposure rows take false because SplMeter already applied calibration while accumulating them,
// and FS Peak because it is relative to full scale.
template <int Index, bool Calibrated> double Level(const MeasureCtx& c) {
    if (c.levels == nullptr) return kNaN;
    return static_cast<double>(c.levels->v[Index]) + (Calibrated ? c.calibrationDb : 0.0);
}

} // namespace

// Row order is the metric index: metricValue indexes straight into this table, and tickAt relies
// on row 0 being the level it records.
const std::array<MeasureMetric, kMeasureMetricCount> MeasureMetrics = {{
    {"SPL A Fast", "dB", "SPL A Fast", &Level<SplLevels::AFast, true>},
    {"SPL C Fast", "dB", "SPL C Fast", &Level<SplLevels::CFast, true>},
    {"SPL Fast", "dB", "SPL Fast", &Level<SplLevels::ZFast, true>},
    {"SPL A Slow", "dB", "SPL A Slow", &Level<SplLevels::ASlow, true>},
    {"SPL C Slow", "dB", "SPL C Slow", &Level<SplLevels::CSlow, true>},
    {"SPL Slow", "dB", "SPL Slow", &Level<SplLevels::ZSlow, true>},
    {"LAeq 1", "dB", "LAeq 1", &Level<SplLevels::ALeq1, true>},
    {"LCeq 1", "dB", "LCeq 1", &Level<SplLevels::CLeq1, true>},
    {"Leq 1", "dB", "Leq 1", &Level<SplLevels::ZLeq1, true>},
    {"LAeq 10", "dB", "LAeq 10", &Level<SplLevels::ALeq10, true>},
    {"LCeq 10", "dB", "LCeq 10", &Level<SplLevels::CLeq10, true>},
    {"Leq 10", "dB", "Leq 10", &Level<SplLevels::ZLeq10, true>},
    {"Peak C", "dB", "Peak C", &Level<SplLevels::PeakC, true>},
    {"Exposure O", "%", "Exposure O", &Level<SplLevels::DoseO, false>},
    {"FS Peak", "dBFS", "FS Peak", &Level<SplLevels::FsPeak, false>},
    {"Exposure N", "%", "Exposure N", &Level<SplLevels::DoseN, false>},
}};

MeasureHistory::MeasureHistory(int capacity) : capacity_(std::max(capacity, 8)) {
    entries_.reserve(static_cast<size_t>(std::min(capacity_, 4096)));
}

// While the ring is filling, positions equal ages; once it is full, head_ is the oldest slot. With
// capacity 8 and head_ 3, i = 0 reads slot 3 and i = 7 wraps to slot 2.
const MeasureHistoryEntry& MeasureHistory::at(size_t i) const {
    const bool full = entries_.size() == static_cast<size_t>(capacity_);
    return entries_[full ? (static_cast<size_t>(head_) + i) % capacity_ : i];
}

void MeasureHistory::push(double time, float level) {
    if (!std::isfinite(level) || !std::isfinite(time)) return;
    // Levels are averaged as power, not as decibels: 80 dB becomes 1e8, and 80 and 90 dB average
    // to about 87.4 dB.
    const double e = std::pow(10.0, level / 10.0);
    size_t newest = 0;
    if (entries_.size() == static_cast<size_t>(capacity_)) {
        newest = static_cast<size_t>(head_);
        entries_[newest] = {time, level, 0, 0, 0};
        head_ = (head_ + 1) % capacity_;
    } else {
        entries_.push_back({time, level, 0, 0, 0});
        newest = entries_.size() - 1;
    }
    ++count_;
    const size_t held = entries_.size();
    double* sums[3] = {&sum60_, &sum900_, &sum3600_};
    const uint64_t windows[3] = {60, 900, 3600};
    float* leqs[3] = {&entries_[newest].leq60, &entries_[newest].leq900, &entries_[newest].leq3600};
    for (int w = 0; w < 3; ++w) {
        *sums[w] += e;
        // A window drops an entry only once it is overfull: the 61st push takes index 0 out of the
        // 60-entry sum.
        if (count_ > windows[w] && held > windows[w]) {
            // The entry that just left the window, W places back from the newest (head is 0 until the ring is full).
            const size_t left = (static_cast<size_t>(head_) + held - 1 - windows[w]) % static_cast<size_t>(capacity_);
            *sums[w] -= std::pow(10.0, entries_[left].level / 10.0);
            // Repeated adding and subtracting leaves rounding residue, and a sum below zero would
            // turn the logarithm into NaN.
            if (*sums[w] < 0.0) *sums[w] = 0.0;
        }
        // Until a window has filled, the average covers what there is: after 10 pushes all three
        // divide by 10.
        const double n = static_cast<double>(std::min<uint64_t>(count_, windows[w]));
        *leqs[w] = static_cast<float>(10.0 * std::log10(*sums[w] / n));
    }
}

// At one entry per second, 93600 entries make 26 hours, far more than the 3600 the longest window
// looks back.
MeasurementService::MeasurementService(core::Context* context, AsioBusRegistry* asioRegistry)
    : input_(context, asioRegistry), history_(93600) {}

// settings_ must be overwritten last, because the comparisons need the previous values to tell
// whether the source has to be restarted. Channel and calibration are passed on at every call,
// even when the device stays open.
void MeasurementService::applySettings(const MeasurementSettings& s) {
    if (s.source != 1 && (input_.running() || input_.opening())) input_.stop();
    if (s.source != 2 && smaart_.running()) smaart_.stop();
    if (s.source == 1) {
        if (!input_.running() || !applied_ || s.inputDevice != settings_.inputDevice) input_.start(s.inputDevice);
        input_.setChannel(s.inputChannel);
        input_.setCalibrationDb(static_cast<double>(s.calibOffsetDb));
    } else if (s.source == 2) {
        if (!smaart_.running() || s.smaartHost != settings_.smaartHost || s.smaartPort != settings_.smaartPort)
            smaart_.start(s.smaartHost, s.smaartPort);
    }
    settings_ = s;
    applied_ = true;
}

bool MeasurementService::isActive() const {
    if (settings_.source == 1) return input_.running();
    if (settings_.source == 2) return smaartFresh(smaart_.status());
    return false;
}

std::string MeasurementService::statusText() const {
    if (settings_.source == 1)
        return input_.running() ? "meri se: " + input_.deviceName() : std::string("vstup se nepodarilo otevrit");
    if (settings_.source == 2) {
        const SmaartStatus s = smaart_.status();
        if (smaartFresh(s)) return "Smaart: " + s.deviceName + " / " + s.channelName;
        return "Smaart: " + s.statusText;
    }
    return "mereni vypnuto";
}

double MeasurementService::metricValue(int index) const {
    if (index < 0 || index >= kMeasureMetricCount) return kNaN;
    if (settings_.source == 1) {
        if (!input_.running()) return kNaN;
        // ctx only points at this local snapshot, so it must not outlive the call.
        const SplLevels levels = input_.splMeter().snapshot();
        MeasureCtx ctx;
        ctx.levels = &levels;
        ctx.calibrationDb = input_.calibrationDb();
        ctx.momentary = input_.loudnessMeter().momentary();
        ctx.shortTerm = input_.loudnessMeter().shortTerm();
        ctx.integrated = input_.loudnessMeter().integrated();
        return MeasureMetrics[index].value(ctx);
    }
    if (settings_.source == 2) {
        const SmaartStatus s = smaart_.status();
        if (!smaartFresh(s)) return kNaN;
        // Received values are used as sent, without the calibration offset.
        auto it = s.metrics.find(MeasureMetrics[index].smaartName);
        return it != s.metrics.end() ? it->second : kNaN;
    }
    return kNaN;
}

void MeasurementService::tick() {
    // The monotonic clock decides when to sample and the wall clock only stamps the entry, so
    // setting the system time does not disturb the rhythm.
    const double mono = static_cast<double>(platform::NowMicros()) / 1e6;
    const double wall = static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    tickAt(mono, wall);
}

void MeasurementService::tickAt(double now, double wall) {
    if (settings_.source == 1) input_.finishOpening();
    if (!isActive()) return;
    // A short delay is caught up by one entry per call, a long one is skipped: with nextTick_ at
    // 10, a call at 13 samples and moves on to 11, while a call at 17 restarts the schedule there.
    if (nextTick_ < 0.0 || now - nextTick_ > 5.0) nextTick_ = now;
    if (nextTick_ > now) return;
    // The slot is used up before the value is read, so a NaN costs that second instead of being
    // retried on the next frame.
    nextTick_ += 1.0;
    const double v = metricValue(0);
    if (std::isfinite(v)) history_.push(std::floor(wall), static_cast<float>(v));
}

void MeasurementService::stop() {
    input_.stop();
    smaart_.stop();
}

} // namespace audio
