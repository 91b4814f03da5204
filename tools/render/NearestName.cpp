/*
 * Finds the candidate that takes the fewest edits to reach from a typed word, ignoring case. One
 * pass over the candidates scores each with a table-based edit distance and gathers those that
 * begin with the word. The gathered ones matter only when no candidate lies within the allowed
 * number of slips.
 */
#include "tools/render/NearestName.h"

#include <algorithm>
#include <vector>

namespace
{
    // Edits (a letter inserted, removed or changed, or two neighbours swapped) that turn a into b.
    int editDistance (const juce::String& a, const juce::String& b)
    {
        const int n = a.length(), m = b.length();
        // d[i][j] counts the edits from the first i letters of a to the first j of b.
        std::vector<std::vector<int>> d ((size_t) n + 1, std::vector<int> ((size_t) m + 1));
        for (int i = 0; i <= n; ++i)
            d[(size_t) i][0] = i;
        for (int j = 0; j <= m; ++j)
            d[0][(size_t) j] = j;
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= m; ++j)
            {
                const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
                auto& here = d[(size_t) i][(size_t) j];
                here = std::min ({ d[(size_t) i - 1][(size_t) j] + 1, d[(size_t) i][(size_t) j - 1] + 1,
                                   d[(size_t) i - 1][(size_t) j - 1] + cost });
                // Two neighbours swapped cost one edit instead of two changes: "tial" to "tail" is
                // 1.
                if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                    here = std::min (here, d[(size_t) i - 2][(size_t) j - 2] + 1);
            }
        return d[(size_t) n][(size_t) m];
    }
}

juce::String nearestName (const juce::StringArray& candidates, const juce::String& typed)
{
    const auto word = typed.toLowerCase();
    if (word.isEmpty() || word.length() > 256)
        return {};

    // Slips allowed: none in a name of up to two letters, one up to five, two beyond.
    const int allowed = word.length() <= 2 ? 0 : word.length() <= 5 ? 1 : 2;
    juce::String best;
    // Starting one above the limit lets the strict comparison below both enforce it and keep the
    // earliest of equally close candidates.
    int bestDistance = allowed + 1;
    juce::StringArray startingWithIt;
    for (const auto& candidate : candidates)
    {
        const auto lower = candidate.toLowerCase();
        if (lower.length() > 256)
            continue;
        const int distance = editDistance (word, lower);
        if (distance < bestDistance)
        {
            best = candidate;
            bestDistance = distance;
        }
        if (lower.startsWith (word))
            startingWithIt.addIfNotAlreadyThere (candidate);
    }
    if (best.isNotEmpty())
        return best;
    return word.length() >= 3 && startingWithIt.size() == 1 ? startingWithIt[0] : juce::String();
}
