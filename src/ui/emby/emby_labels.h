#pragma once

#include "net/emby/emby_item.h"
#include "net/emby/emby_replies.h"

#include <string>

// Texts of the media-server (Emby) browser and of the playlist rows it makes:
// item and channel labels, durations, version summaries, and two classifiers
// of Emby type names. Pure functions on UTF-8 texts; any thread.
namespace ui {

// "S01E02 – Pilot", "Pelíšky (1999)", the id when the item has no name.
std::string PopisPolozky(const net::EmbyItem& item);
// The label with the series name in front for an episode ("Návštěvníci – S01E01 – Pilot").
std::string TitulekPolozky(const net::EmbyItem& item);
// "m:ss" or "h:mm:ss"; empty for 0, negative values and NaN.
std::string FormatujCas(double seconds);
// "1080p, 1.2 GB, 2×" of the item's chosen version; empty without versions.
std::string PopisVerzi(const net::EmbyItem& item);
// One row of the item list: label, duration, versions, watched share.
std::string RadekSeznamu(const net::EmbyItem& item);
// "7  ČT1 — Zprávy"; the id when the channel has no name.
std::string PopisKanalu(const net::EmbyChannel& channel, const std::string& programme);
// Played (true) or opened as a folder (false).
bool JePrehratelna(const net::EmbyItem& item);
// The IncludeItemTypes filter of a library's collection type ("" = none).
std::string TypyProKolekci(const std::string& collectionType);

} // namespace ui
