/* SPDX-License-Identifier: MIT */
// Delta debugging over an ordered list: the shortest sub-list (order kept)
// that a predicate still rejects, found by removing ever smaller chunks and
// finally single items, so that no single item can be dropped any more.
#ifndef SHRINK_H
#define SHRINK_H

#include <algorithm>
#include <cstddef>
#include <vector>

// `fails(list)` replays a candidate from a clean state and tells whether it
// still fails. At most `maxTries` candidates are replayed.
template <class T, class Fails>
std::vector<T> ShrinkFailing(std::vector<T> items, Fails fails, int maxTries = 5000) {
    std::size_t parts = 2;
    int tries = 0;
    while (items.size() >= 2 && tries < maxTries) {
        const std::size_t chunk = (items.size() + parts - 1) / parts;
        bool reduced = false;
        for (std::size_t start = 0; start < items.size() && tries < maxTries; start += chunk) {
            std::vector<T> rest(items.begin(), items.begin() + start);
            rest.insert(rest.end(), items.begin() + std::min(start + chunk, items.size()),
                        items.end());
            ++tries;
            if (fails(rest)) {
                items.swap(rest);
                parts = std::max<std::size_t>(parts - 1, 2);
                reduced = true;
                break;
            }
        }
        if (!reduced) {
            if (chunk == 1) break;  // every single item is needed
            parts = std::min(parts * 2, items.size());
        }
    }
    return items;
}

#endif
