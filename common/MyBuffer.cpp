/*
 * Holds bytes in a vector that is read from offset head_ onward. Consumers advance head_ through
 * eraseData or takeData. appendBuffer compacts before it adds bytes, so the live bytes move down
 * only once the dead prefix is at least as long as they are. The scratch area is a separate vector
 * that only grows.
 */
#include "common/MyBuffer.h"

#include <algorithm>
#include <cstring>

MyBuffer::MyBuffer(size_t size, const void*) {
    data_.reserve(size);
}

void MyBuffer::appendBuffer(const void* bytes, size_t count) {
    if (count == 0) {
        return;
    }
    compact();
    const auto* p = static_cast<const uint8_t*>(bytes);
    data_.insert(data_.end(), p, p + count);
}

void MyBuffer::eraseData(size_t n) {
    head_ += std::min(n, getLen());
    // Once everything is consumed, the vector is emptied and head_ is reset, so a drained buffer
    // starts again at offset zero without moving any bytes.
    if (head_ == data_.size()) {
        data_.clear();
        head_ = 0;
    }
}

size_t MyBuffer::takeData(void* target, size_t n) {
    size_t moved = std::min(n, getLen());
    if (moved > 0) {
        std::memcpy(target, getBuffer(), moved);
        eraseData(moved);
    }
    return moved;
}

uint8_t* MyBuffer::scratchArea(size_t n) {
    if (scratch_.size() < n) {
        scratch_.resize(n);
    }
    return scratch_.data();
}

void MyBuffer::resetBuffer() {
    data_.clear();
    head_ = 0;
}

void MyBuffer::compact() {
    // Move the live bytes down once the dead prefix outweighs them.
    if (head_ > 0 && head_ >= getLen()) {
        data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}
