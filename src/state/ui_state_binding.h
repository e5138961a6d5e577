#pragma once

#include "state/state_document.h"

struct AppUiState;

// Points every load target at its place in the interface state (all but
// themeId, which is never restored).
void PointStateTargets(AppUiState& ui, StateLoadTargets& targets);
// Copies every stored setting of the interface state into the snapshot.
void FillStateSnapshot(const AppUiState& ui, StateSnapshot& snapshot);
