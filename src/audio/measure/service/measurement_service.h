#pragma once

#include "audio/measure/measurement_settings.h"
#include "audio/measure/service/measure_input.h"
#include "audio/measure/service/smaart_client.h"
#include "audio/measure/spl_meter.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace audio {

// What a metric's value is computed from: an SPL snapshot (dBFS), the calibration offset and the loudness values.
struct MeasureCtx {
    const SplLevels* levels = nullptr;
    double calibrationDb = 0.0;
    float momentary = -300.0f;
    float shortTerm = -300.0f;
    float integrated = -300.0f;
};

// One row of the metric table. smaartName is the name under which the measurement software sends the same value.
struct MeasureMetric {
    const char* name;
    const char* unit;
    const char* smaartName;
    double (*value)(const MeasureCtx&);
};

// The sixteen metrics the interface can show, by index (3 = "SPL A Slow").
constexpr int kMeasureMetricCount = 16;
extern const std::array<MeasureMetric, kMeasureMetricCount> MeasureMetrics;

struct MeasureHistoryEntry {
    double time = 0.0; // wall-clock seconds since 1970, whole seconds
    float level = 0.0f;
    float leq60 = 0.0f;
    float leq900 = 0.0f;
    float leq3600 = 0.0f;
};

// A ring of per-second levels with rolling equivalent levels over the newest 60, 900 and 3600 entries. UI thread.
class MeasureHistory {
public:
    explicit MeasureHistory(int capacity);
    // Ignores entries whose time or level is not finite.
    void push(double time, float level);
    int capacity() const { return capacity_; }
    uint64_t count() const { return count_; }
    size_t size() const { return entries_.size(); }
    // i = 0 is the oldest entry held.
    const MeasureHistoryEntry& at(size_t i) const;
    const MeasureHistoryEntry& newest() const { return at(size() - 1); }

private:
    int capacity_;
    int head_ = 0;
    uint64_t count_ = 0;
    std::vector<MeasureHistoryEntry> entries_;
    double sum60_ = 0.0, sum900_ = 0.0, sum3600_ = 0.0;
};

// The one object through which the program reads sound levels: from the local measurement input (with its SPL and
// loudness meters) or from the measurement software over its network interface, as MeasurementSettings chooses.
// Values are read by metric index; once a second the A-weighted Fast level goes into a 26-hour history.
//
// Threading: UI thread only. Never throws: problems show in statusText, isActive and NaN values.
class MeasurementService {
public:
    MeasurementService(core::Context* context, AsioBusRegistry* asioRegistry);
    ~MeasurementService() { stop(); }
    MeasurementService(const MeasurementService&) = delete;
    MeasurementService& operator=(const MeasurementService&) = delete;

    void applySettings(const MeasurementSettings& s);
    bool isActive() const;
    std::string statusText() const;
    // Once per frame; now values are the monotonic and wall clocks in seconds (defaults: the real clocks).
    void tick();
    void tickAt(double monotonicSeconds, double wallSeconds);
    // NaN when the index is outside 0..15 or the source delivers nothing.
    double metricValue(int index) const;
    void stop();

    const MeasureHistory& history() const { return history_; }
    MeasureInput& input() { return input_; }
    const MeasureInput& input() const { return input_; }
    SmaartClient& smaart() { return smaart_; }
    const MeasurementSettings& settings() const { return settings_; }

private:
    bool smaartFresh(const SmaartStatus& s) const { return smaart_.connected() && s.secondsSinceMetrics <= 3.0; }

    MeasureInput input_;
    SmaartClient smaart_;
    MeasurementSettings settings_;
    MeasureHistory history_;
    double nextTick_ = -1.0;
    bool applied_ = false;
};

} // namespace audio
