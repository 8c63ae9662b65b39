/*
 * Keeps the live connections in a list sorted by a sequence number that add() hands out, so
 * remove() can binary-search it, and mirrors non-empty ids in a map. The listed flag ties the two
 * together: assignId() touches the map only for a listed connection, and remove() and clear()
 * reset the flag.
 */
#include "server/transport/ClientRegistry.h"

#include <algorithm>

void ClientRegistry::add(const Ptr& conn) {
    conn->seq = nextSeq++;
    conn->listed = true;
    list.push_back(conn);
}

bool ClientRegistry::remove(Connection* conn) {
    if (!conn->listed) {
        return false;
    }
    // The list stays sorted because seq only grows and add() appends. For example, with seqs 0, 2
    // and 5, a connection with seq 2 lands on index 1.
    auto it = std::lower_bound(list.begin(), list.end(), conn->seq,
                               [](const Ptr& c, uint64_t seq) { return c->seq < seq; });
    if (it == list.end() || it->get() != conn) {
        return false;
    }
    // The map entry is erased only when it is conn's own, so another holder of the same id keeps
    // its index.
    auto indexed = byId.find(conn->id);
    if (indexed != byId.end() && indexed->second.get() == conn) {
        byId.erase(indexed);
    }
    conn->listed = false;
    list.erase(it);
    return true;
}

ClientRegistry::Ptr ClientRegistry::assignId(const Ptr& conn, const std::string& id) {
    Ptr replaced;
    auto holder = id.empty() ? byId.end() : byId.find(id);
    if (holder != byId.end() && holder->second != conn) {
        replaced = holder->second;
        remove(replaced.get());
    }
    // An unlisted connection only gets the id stored on itself, so the map never points at a
    // connection the list does not hold.
    if (conn->listed) {
        auto old = byId.find(conn->id);
        if (old != byId.end() && old->second == conn) {
            byId.erase(old);
        }
        if (!id.empty()) {
            byId[id] = conn;
        }
    }
    conn->id = id;
    conn->hadId = conn->hadId || !id.empty();
    return replaced;
}

const ClientRegistry::Ptr& ClientRegistry::find(const std::string& id) const {
    static const Ptr none;
    if (id.empty()) {
        return none;
    }
    auto it = byId.find(id);
    return it == byId.end() ? none : it->second;
}

void ClientRegistry::clear() {
    byId.clear();
    while (!list.empty()) {
        list.back()->listed = false;
        list.pop_back();
    }
}
