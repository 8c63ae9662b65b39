#pragma once
// The bytes each connection holds for its incomplete frame and their sum, so
// that the sum can be bounded by dropping the largest holder. Event-loop
// thread only, where every read happens.

#include <cstddef>
#include <memory>
#include <unordered_map>

class Connection;

class HeldBytes {
public:
    // conn now holds bytes; 0 forgets it.
    void set(const std::shared_ptr<Connection>& conn, size_t bytes);
    size_t total() const { return total_; }
    // The live connection holding the most, or null when none holds anything.
    // Connections gone without saying so are forgotten on the way.
    std::shared_ptr<Connection> largest();

private:
    struct Entry {
        std::weak_ptr<Connection> conn;
        size_t bytes = 0;
    };

    // Weak: a connection ended while the loop stops is never waited for.
    std::unordered_map<const Connection*, Entry> entries_;
    size_t total_ = 0;
};
