/*
 * Folds hardware randomness, two clocks and the object's own address into the generator's seed.
 */
#include "engine/Random.h"

#include <chrono>
#include <random>

void Random::setSeedRandomly()
{
    std::random_device device;
    const auto ticks = (std::uint64_t) std::chrono::steady_clock::now().time_since_epoch().count();
    const auto wall = (std::uint64_t) std::chrono::system_clock::now().time_since_epoch().count();
    const std::uint64_t mixed = ((std::uint64_t) device() << 32) ^ (std::uint64_t) device()
                                ^ ticks ^ (wall << 17) ^ (std::uint64_t) (std::uintptr_t) this;
    // XOR lets the earlier seed still count; bits above the 48th drop out in nextInt()'s mask.
    seed ^= (std::int64_t) mixed;
}
