// Dense matrices and vectors whose size follows the number of stored
// correction pairs, in storage reserved once for their largest size.
//
// While the limited memory fills, every product over the pairs (S^T Y, the
// middle matrix, the reduced matrix K, the short vectors of the phases)
// grows by a row and a column per iteration.  As Eigen::Matrix objects they
// were freed and allocated again at every growth; a solve that ends within
// a few dozen iterations (a batch of small fits) then spent about a quarter
// of its time in the allocator.  These types keep a buffer of the largest
// size and expose its leading block: resizing within the reservation
// neither allocates nor moves an entry (entry (i, j) stays at
// i + j * reservedRows), so conservativeResize() is free.  A size beyond the
// reservation grows the buffer, as Eigen::Matrix would.
//
// Each is an Eigen::Map over its own buffer and enters Eigen expressions as
// a matrix or vector does.  Assignment takes the size of the expression, as
// for a Matrix; x.noalias() = ... and compound assignments do not resize
// (as for any Map), so their sizes must agree already.
#pragma once

#include <Eigen/Dense>
#include <algorithm>
#include <new>
#include <utility>

namespace orvo {

class ReservedMatrix
    : public Eigen::Map<Eigen::MatrixXd, Eigen::Unaligned, Eigen::OuterStride<>> {
public:
    using Base = Eigen::Map<Eigen::MatrixXd, Eigen::Unaligned, Eigen::OuterStride<>>;
    using Index = Eigen::Index;

    ReservedMatrix() : Base(nullptr, 0, 0, Eigen::OuterStride<>(0)) {}
    ReservedMatrix(const ReservedMatrix& other)
        : Base(nullptr, 0, 0, Eigen::OuterStride<>(0)), buffer_(other.buffer_) {
        view(other.rows(), other.cols());
    }
    ReservedMatrix(ReservedMatrix&& other) noexcept
        : Base(nullptr, 0, 0, Eigen::OuterStride<>(0)), buffer_(std::move(other.buffer_)) {
        view(other.rows(), other.cols());
        other.view(0, 0);
    }
    ReservedMatrix& operator=(const ReservedMatrix& other) {
        if (this != &other) {
            buffer_ = other.buffer_;
            view(other.rows(), other.cols());
        }
        return *this;
    }
    ReservedMatrix& operator=(ReservedMatrix&& other) noexcept {
        if (this != &other) {
            buffer_ = std::move(other.buffer_);
            view(other.rows(), other.cols());
            other.view(0, 0);
        }
        return *this;
    }
    // Takes the size of the expression and its entries, as a Matrix does.
    // (x.noalias() = ... bypasses this: the sizes must agree there.)
    template <typename Other>
    ReservedMatrix& operator=(const Eigen::DenseBase<Other>& other) {
        resize(other.rows(), other.cols());
        Base::operator=(other);
        return *this;
    }

    // Room for rows x cols; the current size and entries stay.
    void reserve(Index rows, Index cols) {
        if (rows <= buffer_.rows() && cols <= buffer_.cols()) return;
        buffer_.conservativeResize(std::max(rows, buffer_.rows()), std::max(cols, buffer_.cols()));
        view(this->rows(), this->cols());
    }
    // rows x cols with undefined entries, as Eigen::Matrix::resize.
    void resize(Index rows, Index cols) {
        if (rows > buffer_.rows() || cols > buffer_.cols())
            buffer_.resize(std::max(rows, buffer_.rows()), std::max(cols, buffer_.cols()));
        view(rows, cols);
    }
    // rows x cols keeping the entries that both sizes share.
    void conservativeResize(Index rows, Index cols) {
        reserve(rows, cols);
        view(rows, cols);
    }
    void setZero(Index rows, Index cols) {
        resize(rows, cols);
        Base::setZero();
    }
    using Base::setZero;
    Index reservedRows() const { return buffer_.rows(); }
    Index reservedCols() const { return buffer_.cols(); }

private:
    // Points the map at the leading rows x cols block of the buffer.
    void view(Index rows, Index cols) {
        Base* self = this;
        new (self) Base(buffer_.data(), rows, cols, Eigen::OuterStride<>(buffer_.rows()));
    }
    Eigen::MatrixXd buffer_;
};

class ReservedVector : public Eigen::Map<Eigen::VectorXd> {
public:
    using Base = Eigen::Map<Eigen::VectorXd>;
    using Index = Eigen::Index;

    ReservedVector() : Base(nullptr, 0) {}
    ReservedVector(const ReservedVector& other) : Base(nullptr, 0), buffer_(other.buffer_) {
        view(other.size());
    }
    ReservedVector(ReservedVector&& other) noexcept : Base(nullptr, 0), buffer_(std::move(other.buffer_)) {
        view(other.size());
        other.view(0);
    }
    ReservedVector& operator=(const ReservedVector& other) {
        if (this != &other) {
            buffer_ = other.buffer_;
            view(other.size());
        }
        return *this;
    }
    ReservedVector& operator=(ReservedVector&& other) noexcept {
        if (this != &other) {
            buffer_ = std::move(other.buffer_);
            view(other.size());
            other.view(0);
        }
        return *this;
    }
    template <typename Other>
    ReservedVector& operator=(const Eigen::DenseBase<Other>& other) {
        resize(other.size());
        Base::operator=(other);
        return *this;
    }

    void reserve(Index size) {
        if (size <= buffer_.size()) return;
        buffer_.conservativeResize(size);
        view(this->size());
    }
    void resize(Index size) {
        if (size > buffer_.size()) buffer_.resize(size);
        view(size);
    }
    void setZero(Index size) {
        resize(size);
        Base::setZero();
    }
    using Base::setZero;

private:
    void view(Index size) {
        Base* self = this;
        new (self) Base(buffer_.data(), size);
    }
    Eigen::VectorXd buffer_;
};

}  // namespace orvo
