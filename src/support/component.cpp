/*
 * Keeps a process-wide table that maps names to factory pointers, guarded by one mutex.
 * Registration fills a free slot, lookup scans for the name, and withdrawal clears the slot for
 * reuse. The table holds bare pointers and does not own the factories.
 */
#include "support/component.h"

#include <cstring>
#include <mutex>

namespace Plinto {
namespace {

// A handful of factories exist per process; a fixed table keeps registration allocation-free.
constexpr int kMaxFactories = 16;
// Counts the terminating zero, so the longest accepted name has 31 characters.
constexpr size_t kMaxName = 32;

struct Entry {
    char name[kMaxName];
    IFactoryUnknown* factory;
};

struct Registry {
    std::mutex lock;
    Entry entries[kMaxFactories] = {};
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

bool IFactoryUnknown::registerFactory(const char* name) {
    if (!name || std::strlen(name) >= kMaxName) return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    Entry* freeSlot = nullptr;
    for (Entry& e : r.entries) {
        // A repeat by the same factory succeeds without taking a second slot, while another
        // factory is refused. The scan runs on past free slots because a match may sit behind one.
        if (e.factory && std::strcmp(e.name, name) == 0) return e.factory == this;
        if (!e.factory && !freeSlot) freeSlot = &e;
    }
    if (!freeSlot) return false;
    std::strcpy(freeSlot->name, name);
    freeSlot->factory = this;
    return true;
}

void IFactoryUnknown::unregisterFactory(const char* name) {
    if (!name) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (Entry& e : r.entries)
        if (e.factory == this && std::strcmp(e.name, name) == 0) e = Entry{};
}

IFactoryUnknown* IFactoryUnknown::find(const char* name) {
    if (!name) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const Entry& e : r.entries)
        if (e.factory && std::strcmp(e.name, name) == 0) return e.factory;
    return nullptr;
}

}  // namespace Plinto
