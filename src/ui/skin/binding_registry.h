#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class Player;
class Playlist;
struct AppUiState;
namespace audio {
class MeasurementService;
class Sampler;
} // namespace audio

// How a skin reaches the running player: its elements name what they show and
// what their buttons do by text keys ("transport.toggle", "time.remaining"),
// and the registry maps each key to a function. UI thread only; not locked.
namespace ui {

// Four independent maps from a name (UTF-8, compared exactly) to a function:
// actions taking one float, and readers of a number, a text and a flag. One
// name may sit in several maps; they do not interact. A missing name is never
// an error: readers answer the caller's default and report "not found".
class BindingRegistry {
public:
    using Action = std::function<void(float)>;
    using NumberReader = std::function<double()>;
    using TextReader = std::function<std::string()>;
    using FlagReader = std::function<bool()>;

    // Each replaces a function already registered under the name in its map.
    void addAction(const std::string& name, Action action);
    void addDouble(const std::string& name, NumberReader reader);
    void addString(const std::string& name, TextReader reader);
    void addBool(const std::string& name, FlagReader reader);

    // The registered function's value with *found = true, else fallback with
    // *found = false (found may be null).
    double getDouble(const std::string& name, double fallback, bool* found = nullptr) const;
    std::string getString(const std::string& name, const std::string& fallback, bool* found = nullptr) const;
    bool getBool(const std::string& name, bool fallback, bool* found = nullptr) const;

    // False when no action has the name; else calls it with argument.
    bool invokeAction(const std::string& name, float argument) const;

    // The names of all actions, in ascending byte order.
    std::vector<std::string> actionNames() const;
    // The names of all number, text and flag readers together, in ascending
    // byte order (a name in two maps is listed twice).
    std::vector<std::string> valueNames() const;

private:
    std::unordered_map<std::string, Action> actions_;
    std::unordered_map<std::string, NumberReader> numbers_;
    std::unordered_map<std::string, TextReader> texts_;
    std::unordered_map<std::string, FlagReader> flags_;
};

// What the default bindings reach. The pointers may be null; the objects they
// point at must outlive every registry built from the context (the context
// itself need not: each binding keeps its own copy).
struct SkinContext {
    Player* player = nullptr;
    audio::MeasurementService* measurement = nullptr;
    audio::Sampler* sampler = nullptr;
    AppUiState* ui = nullptr;

    // The selected playlist at the moment of the call; null without a player or
    // state, or when the selected index names no playlist.
    Playlist* currentPlaylist() const;
    // The name of the selected playlist's current track; empty without one.
    std::string currentTrackTitle() const;
};

// Registers the default bindings (transport, seek, volume, window requests,
// times, volume, sound level, playing flag, track title). Every one of them
// works on the playlist selected when it is called, not when it was registered.
void BuildDefaultBindings(BindingRegistry& registry, const SkinContext& context);

} // namespace ui
