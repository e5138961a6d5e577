#pragma once

#include "audio/engine/playlist_track.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

// The items of a playlist: a vector of PlaylistTrack that counts its changes, so that views of a long list (the
// track table's column widths, its search matches) can update only what changed instead of looking at every item
// each frame.
//
// Every way to change an item goes through a non-const member: the non-const operator[], at, front and back mark
// that one item as changed (the caller may write through the reference until it hands control back to the frame);
// anything that adds, removes or moves items counts as a change of the whole list. Iterators are read-only. Reading
// through a const reference changes nothing. Overcounting is harmless (a view looks again); a change without a mark
// cannot happen through this interface.
//
// revision() grows with every change; structureRevision() with every change of the whole list. changedRowsSince
// answers which items changed after a revision a view saw, or false when it cannot tell (the whole list changed, or
// more items changed than it keeps track of) and the view must look at every item again.
//
// Threading: as the playlist (UI thread only).
class TrackList {
public:
    using value_type = PlaylistTrack;
    using iterator = std::vector<PlaylistTrack>::iterator;
    using const_iterator = std::vector<PlaylistTrack>::const_iterator;
    using size_type = std::size_t;

    TrackList() = default;
    TrackList(std::initializer_list<PlaylistTrack> items) : items_(items) {}
    // A copy takes the items; its counts start afresh (as a change of the whole list).
    TrackList(const TrackList& o) : items_(o.items_) {}
    TrackList& operator=(const TrackList& o) {
        if (this != &o) {
            items_ = o.items_;
            changedAll();
        }
        return *this;
    }
    TrackList& operator=(std::vector<PlaylistTrack> items) {
        items_ = std::move(items);
        changedAll();
        return *this;
    }

    // Reading.
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const PlaylistTrack& operator[](size_t i) const { return items_[i]; }
    const PlaylistTrack& at(size_t i) const { return items_.at(i); }
    const PlaylistTrack& front() const { return items_.front(); }
    const PlaylistTrack& back() const { return items_.back(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    const_iterator cbegin() const { return items_.cbegin(); }
    const_iterator cend() const { return items_.cend(); }
    const std::vector<PlaylistTrack>& items() const { return items_; }

    // Changing one item.
    PlaylistTrack& operator[](size_t i) {
        changedRow(i);
        return items_[i];
    }
    PlaylistTrack& at(size_t i) {
        PlaylistTrack& t = items_.at(i);
        changedRow(i);
        return t;
    }
    PlaylistTrack& front() { return (*this)[0]; }
    PlaylistTrack& back() { return (*this)[items_.size() - 1]; }

    // Changing the whole list. (Iteration is read-only: a loop that changes items indexes them, so that only the
    // items it changes count.)
    void push_back(const PlaylistTrack& t) {
        items_.push_back(t);
        changedAll();
    }
    void push_back(PlaylistTrack&& t) {
        items_.push_back(std::move(t));
        changedAll();
    }
    template <typename... Args> PlaylistTrack& emplace_back(Args&&... args) {
        PlaylistTrack& t = items_.emplace_back(std::forward<Args>(args)...);
        changedAll();
        return t;
    }
    iterator insert(const_iterator pos, PlaylistTrack t) {
        changedAll();
        return items_.insert(pos, std::move(t));
    }
    template <typename It> iterator insert(const_iterator pos, It first, It last) {
        changedAll();
        return items_.insert(pos, first, last);
    }
    iterator erase(const_iterator pos) {
        changedAll();
        return items_.erase(pos);
    }
    iterator erase(const_iterator first, const_iterator last) {
        changedAll();
        return items_.erase(first, last);
    }
    void clear() {
        items_.clear();
        changedAll();
    }
    void resize(size_t n) {
        items_.resize(n);
        changedAll();
    }
    void reserve(size_t n) { items_.reserve(n); }
    // Hands the items over (the list is left empty).
    std::vector<PlaylistTrack> release() {
        std::vector<PlaylistTrack> out = std::move(items_);
        items_.clear();
        changedAll();
        return out;
    }

    // Change counting.
    uint64_t revision() const { return revision_; }
    // A number no other list of this process has, kept for the life of this list (a copy gets its own): with
    // revision(), what a view caches about a list cannot be taken for another list at the same address.
    uint64_t identity() const { return identity_; }
    uint64_t structureRevision() const { return structureRevision_; }
    // Appends to rows the items changed after revision `since` (an item may be listed more than once); false when
    // the whole list changed after it or the changes are no longer all known (rows is then left as it was).
    bool changedRowsSince(uint64_t since, std::vector<int32_t>& rows) const {
        if (since < floor_) return false;
        for (auto it = log_.rbegin(); it != log_.rend() && it->first > since; ++it)
            rows.push_back(it->second);
        return true;
    }

private:
    static constexpr size_t kLogLimit = 4096;

    void changedRow(size_t i) {
        ++revision_;
        // Repeated changes of one item (the playing item, every frame) take one entry.
        if (!log_.empty() && log_.back().second == static_cast<int32_t>(i)) {
            log_.back().first = revision_;
            return;
        }
        if (log_.size() >= kLogLimit) {
            // Too many to list: views look at every item once more.
            log_.clear();
            floor_ = revision_;
            return;
        }
        log_.emplace_back(revision_, static_cast<int32_t>(i));
    }
    void changedAll() {
        structureRevision_ = ++revision_;
        floor_ = revision_;
        log_.clear();
    }

    std::vector<PlaylistTrack> items_;
    static uint64_t NextIdentity() {
        static std::atomic<uint64_t> next{0};
        return ++next;
    }
    uint64_t identity_ = NextIdentity();
    uint64_t revision_ = 1;
    uint64_t structureRevision_ = 1;
    uint64_t floor_ = 1; // changes at or before this revision are not in the log
    std::vector<std::pair<uint64_t, int32_t>> log_;
};
