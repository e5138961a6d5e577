/*
 * Draws posters from a texture cache and fills that cache one download at a time. KresliPlakat
 * starts NactiPlakat for a key it does not find, PrevezmiPlakat later turns the finished pixels
 * into a cache entry, and the next KresliPlakat call draws it. The job and the UI thread share one
 * PlakatVysledek, which the UI side reads only once the job has stopped running. A change of
 * device empties the cache and forgets the download, so the posters are asked for again.
 */
#include "ui/emby/emby_posters.h"

#include "net/http_request.h"
#include "platform/images.h"
#include "platform/texture_cache.h"

#include <algorithm>
#include <imgui.h>
#include <utility>

namespace ui {

void NactiPlakat(Stav& s, const std::string& key) {
    auto result = std::make_shared<PlakatVysledek>();
    result->key = key;
    s.posterResult = result;
    s.posterKeyInFlight = key;
    s.posterJob.start([client = s.client, result]() {
        const std::string url = client.imageUrl(result->key, kPosterWidth);
        if (url.empty()) return;
        net::HttpRequest request;
        request.method = "GET";
        request.url = url;
        request.timeoutMs = 6000;
        request.maxResponseBytes = 3145728;
        net::HttpResponse response;
        if (!net::SendHttpRequest(request, response) || response.status != 200 || response.body.empty()) return;
        int width = 0, height = 0;
        result->ok = platform::DecodeImageMemory(reinterpret_cast<const uint8_t*>(response.body.data()),
                                                 response.body.size(), 0, result->pixels, width, height);
        result->width = width;
        result->height = height;
    });
}

static void AdoptDevice(Stav& s, uint64_t device) {
    if (device == s.posterDevice) return;
    UvolniPlakaty(s);
    // Set after UvolniPlakaty, which puts posterDevice back to 0.
    s.posterDevice = device;
}

void PrevezmiPlakat(Stav& s, uint64_t device) {
    if (!s.posterResult || s.posterJob.running()) return;
    s.posterJob.reset();
    // Taken out of s before AdoptDevice, whose cleanup would otherwise drop the result on a device
    // change.
    const std::shared_ptr<PlakatVysledek> r = std::move(s.posterResult);
    s.posterKeyInFlight.clear();
    AdoptDevice(s, device);
    if (device == 0) return;
    // A full cache is emptied as a whole; posters still on screen are then fetched again one by
    // one.
    if (s.posters.size() >= kMaxPosters) {
        for (auto& [key, poster] : s.posters)
            if (poster.texture) platform::DeleteTexture(poster.texture);
        s.posters.clear();
    }
    Plakat entry;
    if (r->ok) entry.texture = platform::CreateRgbaTexture(r->pixels.data(), r->width, r->height);
    if (entry.texture) {
        entry.width = r->width;
        entry.height = r->height;
    } else {
        entry.failed = true;
    }
    auto it = s.posters.find(r->key);
    if (it != s.posters.end()) {
        if (it->second.texture) platform::DeleteTexture(it->second.texture);
        it->second = entry;
    } else {
        s.posters.emplace(r->key, entry);
    }
}

void RozmerPlakatu(int32_t width, int32_t height, float maxWidth, float maxHeight, float& outWidth, float& outHeight) {
    // The tighter side decides: 300x450 in a 150x150 box gives min(0.5, 0.333), so 100x150 is
    // drawn.
    const float scale = std::min(maxWidth / static_cast<float>(width), maxHeight / static_cast<float>(height));
    outWidth = static_cast<float>(width);
    outHeight = static_cast<float>(height);
    if (scale < 1.0f) {
        outWidth *= scale;
        outHeight *= scale;
    }
}

bool KresliPlakat(Stav& s, uint64_t device, const std::string& key, float maxWidth, float maxHeight) {
    AdoptDevice(s, device);
    if (device == 0 || key.empty()) return false;
    auto it = s.posters.find(key);
    if (it != s.posters.end()) {
        const Plakat& p = it->second;
        if (p.failed || !p.texture || p.width <= 0 || p.height <= 0) return false;
        float w = 0, h = 0;
        RozmerPlakatu(p.width, p.height, maxWidth, maxHeight, w, h);
        ImGui::Image(p.texture, ImVec2(w, h), ImVec2(0, 0), ImVec2(1, 1));
        return true;
    }
    // The key stays in flight until PrevezmiPlakat runs, so a finished but not yet adopted poster
    // is not downloaded twice.
    if (key != s.posterKeyInFlight && !s.posterJob.running()) NactiPlakat(s, key);
    return false;
}

void UvolniPlakaty(Stav& s) {
    for (auto& [key, poster] : s.posters)
        if (poster.texture) platform::DeleteTexture(poster.texture);
    s.posters.clear();
    s.posterDevice = 0;
    s.posterJob.reset();
    s.posterResult.reset();
    s.posterKeyInFlight.clear();
}

void EmbyReleaseTextures() {
    UvolniPlakaty(EmbyBrowserState());
}

} // namespace ui
