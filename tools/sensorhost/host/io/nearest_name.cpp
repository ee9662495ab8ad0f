// SPDX-License-Identifier: Apache-2.0
// The nearest known name by edits, with a prefix counted as one edit.
#include "host/io/nearest_name.h"

#include <algorithm>

namespace sensorhost {

size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min(
                    {row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string nearestName(const std::string& typed, const std::vector<std::string>& candidates) {
    std::string best;
    size_t bestDistance = 0;
    for (const std::string& c : candidates) {
        // A prefix of a name is what a reader types when they stop early.
        const size_t d = c.rfind(typed, 0) == 0 && typed.size() >= 3 ? 1 : editDistance(typed, c);
        if (best.empty() || d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    // More edits than a third of the name (at least two) is another word, not a typo.
    const size_t limit = std::max<size_t>(2, typed.size() / 3);
    return !best.empty() && bestDistance <= limit ? best : std::string();
}

}  // namespace sensorhost
