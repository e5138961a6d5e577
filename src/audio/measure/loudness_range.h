#pragma once

#include <vector>

namespace audio {

// Loudness range in LU from a series of short-term loudness values (LUFS, 3 s windows taken every 100 ms): values
// below -70 LUFS are gated out, then those more than 20 LU below the energy mean of the rest; the range is the
// spread between the 10th and the 95th percentile of what remains. 0 when nothing remains. Any thread.
double LoudnessRange(const std::vector<float>& shortTermLufs);

} // namespace audio
