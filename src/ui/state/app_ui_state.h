#pragma once

#include "audio/engine/mix_output_config.h"
#include "audio/engine/output_selection.h"
#include "audio/measure/measurement_settings.h"
#include "audio/sampler/sampler_records.h"
#include "plugins/vst3_plugin.h"
#include "ui/state/dmx_types.h"
#include "ui/state/midi_dj_types.h"
#include "ui/style/palette.h"

#include <cstdint>
#include <functional>
#include <imgui.h>
#include <map>
#include <string>
#include <vector>

class Playlist;

// Per-file picture settings of the video windows.
struct VideoPictureSettings {
    int fit = 0;        // 0..3
    float zoomX = 1.0f; // 0.1..4
    float zoomY = 1.0f; // 0.1..4
    bool keepAspect = false;
};

// One window placement; x = y = -1 means "not placed", w = h = 0 the default size.
struct WindowPlacement {
    int x = -1, y = -1, w = 0, h = 0;
};

// Stored window placements and the window flags stored with them.
struct WindowGeometry {
    WindowPlacement main, settings, recorder, vstBrowser, playlist, effectRack, eqEditor, normEditor, lighting, video,
        videoControl, unused, measure, subArray, measureSettings;
    bool videoAlwaysOnTop = false;
    bool mainAlwaysOnTop = false;
    WindowPlacement dj, dmx, emby;
    bool playlistDetached = false;
    bool playlistVisible = true;
    bool trayIcon = false;
    bool trayMinimize = true;
};

// The colours of one waveform display: three bands (RGBA; the alpha weighs
// the band in the blend, a switched-off band is not drawn and keeps its
// colour) and the play-position cursor (RGB, width in pixels).
struct WaveformColors {
    float bassColor[4] = {1.0f, 59.0f / 255.0f, 48.0f / 255.0f, 1.0f};
    float midColor[4] = {52.0f / 255.0f, 199.0f / 255.0f, 89.0f / 255.0f, 1.0f};
    float trebleColor[4] = {0.0f, 229.0f / 255.0f, 1.0f, 1.0f};
    bool bassEnabled = true, midEnabled = true, trebleEnabled = true;
    float cursorColor[3] = {1.0f, 1.0f, 1.0f};
    float cursorWidth = 2.0f;
};

// The waveform strip of the player pane: its colours and the two band
// crossover frequencies (Hz).
struct WaveformStyle : WaveformColors {
    float bassHz = 250.0f, midHz = 4000.0f;
};

// One key binding; key uses the stored key numbering (platform/key_codes.h), -1 none.
struct KeyShortcut {
    int key = -1;
    bool ctrl = false, shift = false, alt = false;
};

struct ShortcutAction {
    KeyShortcut primary, secondary;
};

struct ShortcutTable {
    ShortcutAction loadTrack, deleteTrack, prev, playPause, stop, next, loop, shuffle, volumeUp, volumeDown,
        selectAllTracks, toggleSelectTrack, nextPlaylist, prevPlaylist, jumpToPlaying, togglePlaylistDetach,
        renamePlaylist, renameTrackFile, refreshFileList, searchPlaylist, samplerStopAll, stopSoloPlaylist,
        toggleSampler, lightingWindow, videoWindow, togglePlaylist, toggleSubtitles, measureWindow, djWindow;
    // Two actions that are kept in memory only, never stored: the output
    // windows' switch (Ctrl+Shift+V) and a spare binding (Ctrl+Shift+K).
    ShortcutAction outputWindows, spareAction;
    bool arrowsNavigatePlaylist = true;
    ShortcutTable();
};

struct SubtitleStyle {
    float heightPct = 5.5f;
    float marginPct = 6.0f;
    bool atTop = false;
    uint32_t color = 0xFFFFFFFF;
    bool outline = true;
    float outlinePct = 4.5f;
    uint32_t outlineColor = 0xFF000000;
    bool shadow = false;
    float shadowPct = 6.0f;
    uint32_t shadowColor = 0xC8000000;
    bool box = false;
    uint32_t boxColor = 0x8C000000;
    bool bold = false;
    std::string fontFile, fontFileBold;
};

// The look of the lighting operators' window ("lighting" in state.json):
// font sizes in pixels, RGB colours 0..1, the waveform crop and its own
// waveform colours (stored as "waveBassColor" ...).
struct LightingSettings {
    float currentTrackFontSize = 51;
    float currentTrackColor[3] = {1, 1, 1};
    float timeFontSize = 41;
    float timeColor[3] = {1, 1, 1};
    float nextTrackFontSize = 31;
    float nextTrackColor[3] = {0.6f, 0.6f, 0.6f};
    bool showClock = true;
    float clockFontSize = 20;
    float clockColor[3] = {0.55f, 0.55f, 0.55f};
    float bgColor[3] = {0.06f, 0.06f, 0.07f};
    float waveSpanSeconds = 0.0f;
    float waveCursorPosition = 0.65f;
    bool waveCropEnabled = true;
    WaveformColors wave;
};

struct RecordingChannel {
    bool armed = false;
    std::string name;
};

struct RecordingSettings {
    std::string device;
    std::string folder;
    int format = 0;
    bool confirmToggle = true;
    std::vector<RecordingChannel> channels;
};

// The receiver's settings: a switch and three texts, none edited in a window. Restoring the defaults hands the name
// and the option to the receiver's process-wide copies.
struct ReceiverSettings {
    bool enabled = false;
    std::string name;
    std::string option;
    std::string address;
};

// A calibration run of the measurement section: the SPL Slow level is
// sampled once per frame from 1 s to 5 s after the start; not stored.
struct CalibrationRun {
    bool running = false;
    double startTime = 0.0; // seconds of the interface clock
    double sum = 0.0;       // sampled levels, dBFS
    int count = 0;
    float minLevel = 0.0f, maxLevel = 0.0f;
    int status = 0; // 0 no result yet, 1 calibrated, 2 unstable signal, 3 aborted
    float mean = 0.0f, spread = 0.0f;
    int samples = 0;
};

namespace audio {
class MeasurementService;
}

// The one record of interface state of the player: every user setting of the
// interface, the state of open dialogs, and the request fields through which
// drawing functions ask the frame body for work that must not run inside a
// window's frame. Request fields use -1 (index) or false (flag) for "none";
// the frame body resets a request before acting on it.
//
// Its constructor holds the factory defaults; assigning a fresh instance over
// the settings restores them. UI thread only.
// "No quality request pending" for AppUiState::embyQualityRequestKbps; every other value (also the automatic
// step's -1) is a request.
constexpr int kNoEmbyQualityRequest = INT32_MIN;

struct AppUiState {
    // 1. Selection and video picture preferences
    int selected = -1;
    std::vector<int> playlistTabOrder;
    bool videoControlOpen = false;
    bool videoControlOpenRequested = false;
    int videoFit = 0;
    float videoZoomX = 1.0f, videoZoomY = 1.0f;
    bool videoKeepAspect = false;
    std::map<std::string, VideoPictureSettings> videoPicture;
    int videoCropMode = 0;
    float videoCropPct[4] = {0, 0, 0, 0};
    ImFont* largeBoldFont = nullptr;

    // 2. Detached playlist window
    bool playlistDetached = false;
    bool playlistDetachRequested = false;
    bool playlistDockRequested = false;
    bool playlistVisible = true;
    bool playlistVisibleToggleRequested = false;
    bool playlistWindowDragStart = false;
    int playlistWindowDragX = 0, playlistWindowDragY = 0;
    bool focusSelectedTab = false;

    // 3. Requests and dialog state of the main window
    int addFilesToPlaylist = -1;
    int streamUrlDialogPlaylist = -1;
    char streamUrlBuffer[2048] = {};
    int iptvImportPlaylist = -1;
    char iptvImportSource[2048] = {};
    int iptvGroupIndex = 0;
    bool openM3uRequested = false;
    int deleteTrackConfirm = -1;

    // 4. Interface settings, with requests and popup fields among them
    bool settingsOpenRequested = false;
    bool openHelpRequest = false;
    bool colorEndOfTrackButton = true;
    bool allowStayOnTrack = true;
    bool showCpuRam = true;
    bool tipsEnabled = true;
    float tipAlpha = 1.0f;
    float tipMaxWidth = 420.0f;
    bool showCpuRamVideoMix = false, showCpuRamDj = false, showCpuRamMeasure = false;
    bool showBuildTime = false;
    bool showFormatColumn = true, showBitrateColumn = true;
    bool lengthsWithHours = false;
    bool showFileNamesInPlaylist = false;
    std::string parallelTabMarker = "#";
    OutputSelection defaultOutput;
    float playedThresholdSeconds = 20.0f;
    bool linkAllVolumes = false;
    bool followActiveTrack = false;
    ui::Palette palette;
    std::vector<ui::SavedPalette> savedPalettes;
    std::vector<ui::TabColorPreset> tabColorPresets;
    int uiLanguage = 0; // 0 Czech, 1 English
    bool experimentalBorders = true;
    bool videoFullscreenMpoInset = false;
    bool videoFrameBlend = false;
    float borderColor[3] = {0.976471f, 0.450980f, 0.086275f};
    bool inactiveOverlay = true;
    bool velloqLaunchRequested = false;
    bool useSkinPlayer = false;
    std::string activeSkinPath;
    int paletteEyedropper = 0;
    int paletteEyedropperTarget = -1;
    bool skinFullWindow = false;
    bool minimizeMainRequested = false, closeMainRequested = false, exitFullWindowRequested = false;
    bool trayMenuShowRequested = false, trayMenuHideRequested = false, trayMenuQuitRequested = false;
    bool trayIcon = false;
    bool trayMinimize = true;
    bool trayUnavailable = false; // no notification-area host answered; the tray options say so
    bool altTransportIcons = false;
    std::function<void()> popupRequest;
    std::function<void()> popupActiveContent;
    float popupAnchorX = 0.0f, popupAnchorY = 0.0f;
    float popupAnchorBottomY = 0.0f;
    float popupLeftMargin = 0.0f;
    bool popupRequestClosesOnDeactivate = true, popupClosesOnDeactivate = true;
    bool popupCloseRequested = false;
    float waveH = 56.0f;
    float displayLatencyOffsetMs = 0.0f;
    float mainMinHeight = 340.0f;
    int fullMainHeight = 0;

    // 5. Window placements
    WindowGeometry windowGeom;

    // 6. Font sizes and top bar (pixels at control scale 1)
    float tabFontSize = 19, trackFontSize = 21, settingsFontSize = 19, menuFontSize = 19, dialogFontSize = 19;
    float trackMarkScale = 0.7f;
    float samplerPadFontSize = 17;
    float topTimeFontSize = 27, topTitleFontSize = 27;
    bool showTopClock = true;
    float topClockFontSize = 29;
    float topClockColor[3] = {0.976471f, 0.450980f, 0.086275f};
    bool showTopClockSeconds = true;
    float parallelNamesFontSize = 17;
    float parallelNamesColor[3] = {1.0f, 1.0f, 1.0f};

    // 7. Waveform colours
    WaveformStyle waveform;

    // 8. Keyboard shortcuts
    ShortcutTable shortcuts;

    // 9. Further settings and the state of other parts' windows
    MeasurementSettings measurement;
    bool applyMeasurementSettings = false;
    DmxSettings dmx;
    std::map<std::string, std::string> midi;
    int trackStartMode = 0;
    std::string preferredAudioLangs;
    bool subtitlesOn = true;
    std::string subtitleLangs;
    float subtitleOffsetSec = 0.0f;
    SubtitleStyle subtitleStyle;
    bool videoGpuDecode = true;
    bool ffmpegFallback = false;
    std::string ffmpegPath;
    std::string djStemModels[4];
    int djStemThreads = 0;
    bool djTempoWsola = false;
    int djTempoRangePct = 8;
    int djSkin = 0;
    int playerSkin = 0;
    std::string djMasterDevice;
    std::string mixStatusText;
    bool mixApplyRequested = false;
    bool mixResetRequested = false;
    std::string mixDeviceNames[4] = {"", "", "", "Ulvo"};
    bool tuneReceiver = false;
    std::string receiverName;
    uint8_t receiverBand = 0;
    int toggleReceiver = -1;
    ReceiverSettings receiver;
    std::vector<std::string> embyLibraries;
    std::string embyServerUrl, embyUserName, embyUserId;
    int embyMaxBitrateKbps = 20000;
    int embyMaxHeight = 0;
    bool embyPreferHevc = false;
    int embySelectedLibrary = -1, embySelectedItem = -1;
    std::string embySearchText;
    bool showSeekButtons = true, showLoopShuffleButtons = true, showEndOfTrackButton = true, showCrossfadeButton = true;
    bool embyWindowOpen = false;
    bool raiseProcessPriority = false;
    float controlScale = 1.0f;
    float samplerPadScale = 1.0f;
    bool applyProcessPriority = false;
    LightingSettings lighting;
    bool scrollTracksToEnd = false;
    std::vector<std::string> dragOutPaths;
    // Effect racks and plug-in windows (src/ui/tools/effect_rack.h): the rack shown (input strip, then bus, then
    // playlist take precedence in that order), the editors' rack and effect slot, and the plug-in requests the frame
    // body carries out. Rack ids and slots are -1 for none.
    int fxRackPlaylist = -1, fxRackInput = -1, fxRackBus = -1;
    int eqEditorRack = -1, eqEditorSlot = -1, normEditorRack = -1, normEditorSlot = -1;
    int addPluginFileRack = -1, pluginEditorRack = -1, pluginEditorSlot = -1;
    // The shell picker: shown while vstShellClasses is not empty; vstShellChosen is the class id picked.
    int vstShellRack = -1;
    std::string vstShellPath;
    std::vector<vst::Vst3ClassEntry> vstShellClasses;
    char vstShellFilter[64] = {};
    std::string vstShellChosen;
    // The plug-in browser and its add request (vstAddClass empty for VST2).
    bool vstBrowserOpen = false;
    int vstBrowserRack = -1;
    char vstBrowserFilter[64] = {};
    std::string vstBrowserGroup;
    int vstBrowserSelected = -1;
    bool vstAddRequest = false;
    int vstAddRack = -1;
    std::string vstAddPath, vstAddClass;
    std::vector<std::string> vstScanFolders;
    bool folderPickRequested = false;
    RecordingSettings recording;

    // 10. Recorder, quit and file requests
    bool recorderWindowOpen = false;
    bool recorderWindowRaiseRequested = false; // opens the recorder window, or brings the open one to the front
    bool recordToggleRequested = false;
    int recordConfirm = 0;
    bool askFinishRecordingOnQuit = false, finishRecordingAndQuit = false, askQuitWhilePlaying = false,
         quitWhilePlayingConfirmed = false;
    bool recordToggleNow = false;
    std::string recordingError;
    bool pickRecordingFolder = false;
    int loadSampleIntoPad = -1;
    int switchSamplerBank = -1;
    int exportPlaylist = -1, exportPlaylistPacked = -1;
    bool importPlaylistRequested = false;
    bool exportSettingsRequested = false, importSettingsRequested = false;
    // "Vymazat cache waveformy": the frame body forgets every waveform (memory and cache file) and queues the
    // selected playlist's again.
    bool clearWaveformCacheRequested = false;
    bool pickFfmpegRequested = false;
    bool runFfmpegDownloadRequested = false;
    // The window of the FFmpeg installation (its output and how it ended); the installation goes on when it closes.
    bool ffmpegInstallWindowOpen = false;
    bool exportBankRequested = false, importBankRequested = false, exportBankPackedRequested = false;
    bool lightingOpen = false;
    bool lightingToggleMaximise = false;
    bool videoWindowOpen = false;
    Playlist* videoWindowPlaylist = nullptr;
    int togglePictureWindow = -1;
    bool pictureWindowOpenOnly = false;

    // 11. Audio mix output configuration
    audio::MixOutputConfig mixOutput;
    bool mixOutputApplyRequested = false;
    std::string mixOutputMessage;
    bool mixOutputRunning = false;
    std::string mixOutputStatusLine;

    bool samplerPadSettingsOpen = false;
    bool samplerPadSettingsRaise = false;
    float samplerPadSettingsHeight = 0.0f;

    // Not persisted: set by the main window for the frame body.
    bool scrollToCursorRequest = false;
    // Main window, transient: vertical mouse travel while the playlist drag
    // handle is held; the detach request also asks to start moving the new
    // playlist window at this screen point.
    float detachDragDistance = 0.0f;
    bool detachAtMouseRequest = false;
    int detachMouseScreenX = 0, detachMouseScreenY = 0;
    bool paletteInspectorOn = false;
    // Outer height the main window would have without the playlist area.
    float playerOnlyWindowHeight = 340.0f;
    // The sampler strip is shown in the main window.
    bool samplerVisible = false;

    // Top bar and player pane. Requests for the frame body: the record
    // button's right click asks for the recorder window; a "yes" in the
    // recording start/stop confirmation asks to start or stop. The sampler
    // icon of the player pane is shown (stored with the sampler settings).
    // The zoomed waveform view, not persisted: the "selected:current" key it
    // belongs to, its visible part as fractions of the track, and the middle
    // button panning (mouse x and view start when it began).
    bool recordSettingsRequest = false;
    bool recordConfirmed = false;
    bool samplerButtonVisible = true;
    std::string waveViewKey;
    float waveViewStart = 0.0f, waveViewEnd = 0.0f;
    bool waveViewPanning = false;
    float waveViewPanMouseX = 0.0f, waveViewPanStart = 0.0f;

    // Stored settings and notices of state.json (src/state, src/app/state_io).
    std::string djCueDevice;
    float djMasterGainDb = 0.0f, djCueMix = 0.0f, djCueGainDb = 0.0f;
    int djXfCurve = 0;
    std::map<std::string, DjTrackInfo> djTracks;
    MidiSettings midiProfiles;
    // The sampler's stored settings: filled by LoadState; a bank switch and
    // every save store the live pads into the active bank
    // (src/app/sampler_services.h).
    SamplerSettings samplerSettings;
    // Set when a damaged state.json was put aside at start-up: the name it
    // was given. The interface tells the user once, then clears it.
    std::string stateFileDamagedNotice;
    // With it: whether the copy of the last good start was loaded in its place (else the defaults were), so the
    // notice says what the user now has.
    bool stateFileLastGoodLoaded = false;

    // Track table and its dialogs, not persisted. The table also uses
    // deleteTrackConfirm (the delete confirmation's row), scrollToCursorRequest,
    // scrollTracksToEnd, dragOutPaths and popupCloseRequested above.
    bool searchOpen = false;                // the search box is shown
    bool searchFocusRequest = false;        // give the search box the keyboard focus once
    std::string searchText;                 // UTF-8
    int loadConfirmTrack = -1;              // row whose loading waits for the confirmation
    int refreshFilesRequest = -1;           // playlist whose file list the frame body checks (F4)
    Playlist* dragSourcePlaylist = nullptr; // playlist a row drag started in
    bool dragOutStarted = false;            // the current drag was handed over as a drag out of the window
    // Files to put on the file clipboard (track menu, Ctrl+C): the frame body
    // hands a non-empty list to platform::CopyFilesToClipboard and empties it.
    std::vector<std::string> clipboardCopyPaths;
    // Playlist tabs, their menu and the keyboard shortcuts (transient).
    // One-frame requests naming a playlist index, -1 none, taken by the tab bar
    // at the start of its next frame: rename inline, close, refresh the file
    // list (refreshFilesRequest, with the track table's members above). The
    // reset request stands until its confirmation is answered.
    int renameTabRequest = -1;
    int closePlaylistRequest = -1;
    int resetPlaylistRequest = -1;
    // The refresh report: its playlist (-1 none), the file names found missing
    // and changed, and how many network files are still checked in the background.
    int refreshReportPlaylist = -1;
    std::vector<std::string> missingFileNames, changedFileNames;
    int networkFilesPending = 0;
    // An output switch chosen in the tab menu, waiting for its confirmation:
    // the playlist (-1 none), the text shown, a driver route (name, 0-based
    // first channel, mono) or a playback-device index (-1 the default device).
    int outputSwitchPlaylist = -1;
    std::string outputSwitchLabel;
    bool outputSwitchAsio = false;
    int outputSwitchDevice = -1;
    std::string outputSwitchAsioDriver;
    int outputSwitchAsioChannel = 0;
    bool outputSwitchMono = false;
    // A dragged track held over another playlist's tab switches to it after a while.
    int dragHoverTab = -1;
    float dragHoverSeconds = 0.0f;
    // The numbered output windows are shown.
    bool outputWindowsOn = false;

    // Settings window: the section shown (sidebar id, not stored), the
    // confirmation of "restore defaults" while it is open, and the
    // measurement calibration run.
    int settingsSection = 0;
    bool restoreDefaultsPending = false;
    int inspectedPaletteKey = -1; // palette colour the inspector points at, -1 none
    CalibrationRun calibration;
    // Add radio, add address and IPTV import dialogs of the track table (not persisted). Each dialog is open while
    // its playlist index is 0 or more; the playlist tab menu opens it. The IPTV dialog's group filter is
    // iptvGroupIndex above (0 all groups, n the n-th group).
    int radioDialogPlaylist = -1;
    char radioUrlInput[512] = {};
    char radioNameInput[128] = {};
    char radioSearchName[128] = {};
    int radioSearchCountry = 0; // row of net::RadioCountryFilters
    char radioSearchTag[64] = {};
    std::string radioMessage;
    bool radioChecked = false; // the address was checked (or refused) once: the next "Přidat" adds
    int streamDialogPlaylist = -1;
    char streamUrlInput[2048] = {};
    char streamNameInput[128] = {};
    bool streamLiveInput = false;
    std::string streamMessage;
    int iptvDialogPlaylist = -1;
    std::string iptvMessage;
    // Sampler strip and pad settings window: the pad the settings window shows (its open flag, raise request and
    // wanted height are samplerPadSettingsOpen, samplerPadSettingsRaise and samplerPadSettingsHeight above).
    int samplerPadSettingsPad = -1;

    // Lighting operators' window (src/ui/tools/lighting_window.h), not persisted: the part of the track its
    // waveform shows (fractions of the length), the key of what that crop was set up for (playlist, current track,
    // playing), and a pan with the middle button (mouse x and crop start when it began).
    float cropStart = 0.0f, cropEnd = 1.0f;
    std::string cropKey;
    bool cropDragging = false;
    float cropDragMouseX = 0.0f, cropDragStart = 0.0f;

    // Emby playback requests, left by the settings window, the track menu and the video window and taken by the
    // Emby frame tick (src/ui/emby). The quality request is pending while its kbps is not kNoEmbyQualityRequest
    // (-1 is the requestable "automatic" step, which like 0 asks for no transcode); the audio request while its
    // index is 0 or more; the version request while its id is not empty.
    int embyQualityRequestKbps = kNoEmbyQualityRequest;
    int embyQualityRequestHeight = 0;
    int embyAudioRequestIndex = -1, embyAudioRequestPlaylist = -1, embyAudioRequestRow = -1;
    std::string embyVersionRequestId;
    int embyVersionRequestPlaylist = -1, embyVersionRequestRow = -1;

    AppUiState();
    // Defined in the source file: the record is large, and the members the compiler would write take seconds of
    // compile time in each file that copies, moves or destroys one.
    ~AppUiState();
    AppUiState(const AppUiState&);
    AppUiState(AppUiState&&) noexcept;
    AppUiState& operator=(const AppUiState&);
    AppUiState& operator=(AppUiState&&) noexcept;

    // Puts every setting of the restore list back to a fresh AppUiState's
    // value (the plug-in folders: the standard ones, as a fresh start gives
    // them) and hands the restored values to the subsystems that keep a copy
    // (language, decoder options, plug-in catalogue, measurement when given); the process
    // priority is asked of the frame body. Keeps window-independent settings
    // that are not in the list (tooltips, build time, lighting window,
    // subtitles, video, media-server sign-in) and everything that is not a
    // setting. UI thread.
    void restoreDefaults(audio::MeasurementService* measurement);
};
