#pragma once

// The engine's one follower for control values: each step moves the value a fixed share of the
// way to its target, value += (target - value) * coef.
//
// Once a step no longer changes the value it is settled, and stays settled for as long as the
// target holds: loops ask settled() once and then run a variant without the step
// (next<true>), which yields the same value.
struct Smoother
{
    float value = 0.0f;
    float target = 0.0f;
    float coef = 0.0f;

    void snap (float newTarget) noexcept { value = target = newTarget; }

    bool settled() const noexcept { return value + (target - value) * coef == value; }

    template <bool isSettled = false>
    float next() noexcept
    {
        if constexpr (! isSettled)
            value += (target - value) * coef;
        return value;
    }
};
