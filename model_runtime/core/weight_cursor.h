#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace neural
{
// Thrown when a model asks for more weights than the model file holds.
// Models that have their own wording for a short weight list catch this
// type and rethrow with their message; total() is the length of the list.
class WeightsExhausted : public std::runtime_error
{
public:
    WeightsExhausted(std::size_t requested, std::size_t position, std::size_t total);

    std::size_t requested() const { return requested_count; }
    std::size_t position() const { return position_in_list; }
    std::size_t total() const { return total_count; }

private:
    std::size_t requested_count;
    std::size_t position_in_list;
    std::size_t total_count;
};

// Reads a model's flat weight list front to back.
//
// Model files are untrusted: every read checks what is left first and
// throws WeightsExhausted (a std::runtime_error) instead of reading past
// the end. A multi-value read checks the whole count before it copies
// anything, so a failed read leaves the cursor where it was.
//
// The cursor only views the list: the vector (or range) must outlive it.
//
//     WeightCursor weights(weight_list);
//     conv.set_weights(weights);           // blocks take their part in order
//     const float scale = weights.next();
//     weights.expect_end("Weights left over");  // nothing may be left over
class WeightCursor
{
public:
    explicit WeightCursor(const std::vector<float>& weights);
    // A cursor over a temporary list would dangle.
    explicit WeightCursor(std::vector<float>&&) = delete;
    WeightCursor(const float* begin, const float* end);

    // The next weight.
    float next();
    // Iterator-style access for code written against a vector iterator
    // (`*weights` then `++weights`); both are checked like next().
    float operator*() const;
    WeightCursor& operator++();
    // Copies the next count weights into destination[0 .. count).
    void take(float* destination, std::size_t count);
    // The next count weights as a new vector.
    std::vector<float> take(std::size_t count);
    // Steps over count weights without reading them.
    void skip(std::size_t count);
    // Throws WeightsExhausted unless at least count weights are left.
    void require(std::size_t count) const;

    // Fills any Eigen matrix or vector (or other type with rows(), cols()
    // and operator()(row, col)) in row-major order: row by row, each row's
    // columns left to right. Checks the full size before writing.
    template <typename Matrix> void take_row_major(Matrix& matrix)
    {
        require(static_cast<std::size_t>(matrix.rows()) * static_cast<std::size_t>(matrix.cols()));
        for (decltype(matrix.rows()) r = 0; r < matrix.rows(); ++r)
            for (decltype(matrix.cols()) c = 0; c < matrix.cols(); ++c)
                matrix(r, c) = *current++;
    }

    std::size_t remaining() const { return static_cast<std::size_t>(end - current); }
    std::size_t consumed() const { return static_cast<std::size_t>(current - begin); }
    std::size_t size() const { return static_cast<std::size_t>(end - begin); }
    bool at_end() const { return current == end; }

    // Throws std::runtime_error with the given message when weights are
    // left over.
    void expect_end(const std::string& message_if_left_over) const;

private:
    const float* begin;
    const float* end;
    const float* current;
};
} // namespace neural
