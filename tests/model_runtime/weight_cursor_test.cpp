/*
 * Tests neural::WeightCursor, which hands out a flat list of float weights in order through single
 * reads, bulk copies, row-major matrix fills and iterator-style dereference and increment. The
 * tests check that every read advances the position by exactly what it took. A read asking for
 * more than remains must throw WeightsExhausted, leave the cursor unmoved and write nothing.
 * expect_end throws its given message while weights are left.
 */
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "core/weight_cursor.h"

TEST(WeightCursor, TakesFrontToBack)
{
    const std::vector<float> weights{1, 2, 3, 4, 5, 6, 7, 8, 9};
    neural::WeightCursor cursor(weights);
    EXPECT_EQ(cursor.size(), 9u);

    EXPECT_EQ(cursor.next(), 1.0f);
    EXPECT_EQ(cursor.take(2), (std::vector<float>{2, 3}));

    Eigen::MatrixXf matrix(2, 2);
    cursor.take_row_major(matrix); // row by row
    EXPECT_EQ(matrix(0, 0), 4.0f);
    EXPECT_EQ(matrix(0, 1), 5.0f);
    EXPECT_EQ(matrix(1, 0), 6.0f);
    EXPECT_EQ(matrix(1, 1), 7.0f);

    EXPECT_EQ(*cursor, 8.0f); // iterator style, as the blocks take their weights
    ++cursor;
    float last = 0.0f;
    cursor.take(&last, 1);
    EXPECT_EQ(last, 9.0f);
    EXPECT_TRUE(cursor.at_end());
    // consumed() sums the values taken by all read forms: 1 + 2 + 4 + 1 + 1 = 9.
    EXPECT_EQ(cursor.consumed(), 9u);
    EXPECT_NO_THROW(cursor.expect_end("left over"));
}

TEST(WeightCursor, NeverReadsPastTheEnd)
{
    // Every read form fails on a list that is one value short, leaves the
    // cursor unmoved and reports the shortfall.
    const std::vector<float> weights{1, 2, 3};
    std::vector<float> destination(4, -1.0f);
    Eigen::VectorXf vector(4);
    const std::vector<std::function<void(neural::WeightCursor&)>> reads = {
        [&](neural::WeightCursor& c) { c.take(destination.data(), 4); },
        [&](neural::WeightCursor& c) { c.take(4); },
        [&](neural::WeightCursor& c) { c.skip(4); },
        [&](neural::WeightCursor& c) { c.take_row_major(vector); },
        [&](neural::WeightCursor& c) { c.require(4); },
    };
    // Each read form gets a fresh cursor, so one form's failure cannot hide behind an earlier
    // form's.
    for (std::size_t i = 0; i < reads.size(); ++i)
    {
        neural::WeightCursor cursor(weights);
        try
        {
            reads[i](cursor);
            FAIL() << "read form " << i << " read past the end";
        }
        catch (const neural::WeightsExhausted& error)
        {
            EXPECT_EQ(error.requested(), 4u);
            EXPECT_EQ(error.total(), 3u);
            EXPECT_STREQ(error.what(),
                         "Model file has too few weights: needed 4 more at position 0 of 3.");
        }
        EXPECT_EQ(cursor.consumed(), 0u);
    }
    // The pointer form left every slot at -1, so it checks the remaining count before copying
    // anything.
    EXPECT_EQ(destination, std::vector<float>(4, -1.0f));

    const std::vector<float> no_weights;
    neural::WeightCursor empty(no_weights);
    // For next() only the base std::runtime_error is required here.
    EXPECT_THROW(empty.next(), std::runtime_error);
    EXPECT_THROW(*empty, neural::WeightsExhausted);
    EXPECT_THROW(++empty, neural::WeightsExhausted);
}

TEST(WeightCursor, ExpectEndReportsLeftOverWeights)
{
    const std::vector<float> weights{1, 2};
    neural::WeightCursor cursor(weights);
    // One of the two weights stays unread, so expect_end must throw with exactly the message
    // passed in.
    cursor.next();
    try
    {
        cursor.expect_end("Didn't touch all the weights");
        FAIL() << "left-over weight not reported";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Didn't touch all the weights");
    }
}
