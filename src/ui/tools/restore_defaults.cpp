// Restoring the factory settings of the interface state. It lives with the
// settings window, which is its one caller, beside the subsystems it hands
// the restored values to.

#include "audio/decode/decoder_settings.h"
#include "audio/engine/playlist.h"
#include "audio/measure/service/measurement_service.h"
#include "ui/lang/translate.h"
#include "ui/state/app_ui_state.h"

#include <algorithm>
#include <iterator>

void AppUiState::restoreDefaults(audio::MeasurementService* service) {
    const AppUiState fresh;
    playlistTabOrder = fresh.playlistTabOrder;
    // Player buttons and the track table.
    colorEndOfTrackButton = fresh.colorEndOfTrackButton;
    allowStayOnTrack = fresh.allowStayOnTrack;
    showCpuRam = fresh.showCpuRam;
    showFormatColumn = fresh.showFormatColumn;
    showBitrateColumn = fresh.showBitrateColumn;
    lengthsWithHours = fresh.lengthsWithHours;
    showFileNamesInPlaylist = fresh.showFileNamesInPlaylist;
    parallelTabMarker = fresh.parallelTabMarker;
    defaultOutput = fresh.defaultOutput;
    playedThresholdSeconds = fresh.playedThresholdSeconds;
    linkAllVolumes = fresh.linkAllVolumes;
    followActiveTrack = fresh.followActiveTrack;
    // Colours, language and look.
    palette = fresh.palette;
    savedPalettes = fresh.savedPalettes;
    tabColorPresets = fresh.tabColorPresets;
    uiLanguage = fresh.uiLanguage;
    experimentalBorders = fresh.experimentalBorders;
    std::copy(std::begin(fresh.borderColor), std::end(fresh.borderColor), borderColor);
    inactiveOverlay = fresh.inactiveOverlay;
    useSkinPlayer = fresh.useSkinPlayer;
    activeSkinPath = fresh.activeSkinPath;
    skinFullWindow = fresh.skinFullWindow;
    playerSkin = fresh.playerSkin;
    trayIcon = fresh.trayIcon;
    trayMinimize = fresh.trayMinimize;
    altTransportIcons = fresh.altTransportIcons;
    // Stored window rectangles and flags; the layout of the windows open now
    // is taken from them again at the next save, and the live playlist layout
    // flags are copied over these then.
    windowGeom = fresh.windowGeom;
    waveH = fresh.waveH;
    // Font sizes and scales, top clock, parallel names.
    tabFontSize = fresh.tabFontSize;
    trackFontSize = fresh.trackFontSize;
    settingsFontSize = fresh.settingsFontSize;
    menuFontSize = fresh.menuFontSize;
    dialogFontSize = fresh.dialogFontSize;
    trackMarkScale = fresh.trackMarkScale;
    samplerPadFontSize = fresh.samplerPadFontSize;
    topTimeFontSize = fresh.topTimeFontSize;
    topTitleFontSize = fresh.topTitleFontSize;
    controlScale = fresh.controlScale;
    samplerPadScale = fresh.samplerPadScale;
    showTopClock = fresh.showTopClock;
    topClockFontSize = fresh.topClockFontSize;
    std::copy(std::begin(fresh.topClockColor), std::end(fresh.topClockColor), topClockColor);
    showTopClockSeconds = fresh.showTopClockSeconds;
    parallelNamesFontSize = fresh.parallelNamesFontSize;
    std::copy(std::begin(fresh.parallelNamesColor), std::end(fresh.parallelNamesColor), parallelNamesColor);
    // Waveform, shortcuts, measurement, playback, plug-ins, recording.
    waveform = fresh.waveform;
    shortcuts = fresh.shortcuts;
    measurement = fresh.measurement;
    trackStartMode = fresh.trackStartMode;
    preferredAudioLangs = fresh.preferredAudioLangs;
    ffmpegFallback = fresh.ffmpegFallback;
    ffmpegPath = fresh.ffmpegPath;
    receiver = fresh.receiver;
    raiseProcessPriority = fresh.raiseProcessPriority;
    // The catalogue keeps scanning its folders until the plug-in section hands it the list again.
    vstScanFolders = fresh.vstScanFolders;
    recording = fresh.recording;

    // The subsystems that keep a copy.
    ui::SetLanguage(uiLanguage == 0 || uiLanguage == 1 ? uiLanguage : 0);
    uiLanguage = ui::CurrentLanguage();
    audio::SetFfmpegFallbackEnabled(ffmpegFallback);
    audio::SetFfmpegPath(ffmpegPath);
    audio::SetPreferredAudioLangs(preferredAudioLangs);
    SetReceiverName(receiver.name);
    SetReceiverOption(receiver.option);
    applyProcessPriority = true;
    if (service) service->applySettings(measurement);
}
