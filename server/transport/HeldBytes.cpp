/*
 * Keeps each connection's held bytes in a map keyed by raw pointer, with a weak reference beside
 * each count, and keeps total_ equal to the sum of the entries. set() adjusts total_ by the
 * difference, and largest() prunes expired entries while it scans.
 */
#include "server/transport/HeldBytes.h"

void HeldBytes::set(const std::shared_ptr<Connection>& conn, size_t bytes) {
    auto it = entries_.find(conn.get());
    if (it != entries_.end()) {
        total_ -= it->second.bytes;
        if (bytes == 0) {
            entries_.erase(it);
        } else {
            it->second = Entry{conn, bytes};
        }
    } else if (bytes > 0) {
        entries_.emplace(conn.get(), Entry{conn, bytes});
    }
    total_ += bytes;
}

std::shared_ptr<Connection> HeldBytes::largest() {
    std::shared_ptr<Connection> found;
    size_t most = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
        auto conn = it->second.conn.lock();
        // An expired entry's bytes leave total_ with it, so the sum stays exact.
        if (!conn) {
            total_ -= it->second.bytes;
            it = entries_.erase(it);
            continue;
        }
        if (it->second.bytes > most) {
            most = it->second.bytes;
            found = std::move(conn);
        }
        ++it;
    }
    return found;
}
