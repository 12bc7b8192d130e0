/*
 * Implements the checked reads of WeightCursor. Every read calls require first, which compares the
 * request with what lies between current and end and throws WeightsExhausted with the request,
 * position and list length, so a failed read never moves the cursor.
 */
#include "core/weight_cursor.h"

#include <algorithm>

namespace neural
{
WeightsExhausted::WeightsExhausted(std::size_t requested, std::size_t position, std::size_t total)
    : std::runtime_error("Model file has too few weights: needed " + std::to_string(requested) +
                         " more at position " + std::to_string(position) + " of " +
                         std::to_string(total) + "."),
      requested_count(requested), position_in_list(position), total_count(total)
{
}

WeightCursor::WeightCursor(const std::vector<float>& weights)
    : WeightCursor(weights.data(), weights.data() + weights.size())
{
}

WeightCursor::WeightCursor(const float* begin_, const float* end_)
    : begin(begin_), end(end_), current(begin_)
{
}

void WeightCursor::require(std::size_t count) const
{
    // Comparing against remaining() rather than forming current + count keeps a huge count from
    // stepping outside the range. For example, a list of 10 with 8 consumed refuses take(3) as
    // WeightsExhausted(3, 8, 10).
    if (count > remaining())
        throw WeightsExhausted(count, consumed(), size());
}

float WeightCursor::next()
{
    require(1);
    return *current++;
}

float WeightCursor::operator*() const
{
    require(1);
    return *current;
}

WeightCursor& WeightCursor::operator++()
{
    require(1);
    ++current;
    return *this;
}

void WeightCursor::take(float* destination, std::size_t count)
{
    require(count);
    std::copy(current, current + count, destination);
    current += count;
}

std::vector<float> WeightCursor::take(std::size_t count)
{
    require(count);
    std::vector<float> values(current, current + count);
    current += count;
    return values;
}

void WeightCursor::skip(std::size_t count)
{
    require(count);
    current += count;
}

void WeightCursor::expect_end(const std::string& message_if_left_over) const
{
    // Left-over weights raise a plain runtime_error, not WeightsExhausted.
    if (!at_end())
        throw std::runtime_error(message_if_left_over);
}
} // namespace neural
