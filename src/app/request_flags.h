#pragma once

// Takes a one-shot request: true when it was set, and it is reset (a flag to
// false, an index to -1). TakeRequestIndex gives the index itself (-1: none).
inline bool TakeRequest(bool& flag) {
    if (!flag) return false;
    flag = false;
    return true;
}

inline bool TakeRequest(int& index) {
    if (index < 0) return false;
    index = -1;
    return true;
}

inline int TakeRequestIndex(int& index) {
    const int taken = index;
    index = -1;
    return taken;
}
