/*
 * Keeps a counted registration for each plugin instance ID, with one object standing for the ID
 * while its count is above zero. Adding and removing must be paired by the callers; lookups hand
 * out the object without changing the registration count. One mutex guards the whole map, and each
 * public function that touches it holds that mutex.
 */
#include "ML/InstanceIDMap.h"

#include <atomic>
#include <map>
#include <mutex>

#include "Kelp/Allocated.h"

namespace ML {

namespace {

// {0173098B-EAF2-4CE0-A738-4B48A4432CC0}
constexpr zubcore::Guid kInstanceObjectInterfaceID{0x0173098B, 0xEAF2, 0x4CE0, 0xA7, 0x38, 0x4B,
                                                   0x48,       0xA4,   0x43,   0x2C, 0xC0};

// The object that stands for a registered instance ID.
class InstanceObject final : public KelpUnknown, public Kelp::Allocated<InstanceObject> {
public:
    // Relaxed is enough, since whoever adds a reference already has access to the object.
    void AddRef() override { count_.fetch_add(1, std::memory_order_relaxed); }
    void Release() override {
        // Acquire-release makes the other threads' earlier use of the object visible before the
        // thread that drops the last reference deletes it.
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    int32_t QueryInterface(const zubcore::Guid& interfaceID, void** out) override {
        if (interfaceID == kInstanceObjectInterfaceID) {
            *out = this;
            return 0;
        }
        *out = nullptr;
        return kResultInterfaceNotSupported;
    }
    KelpUnknown* GetIdentity() override { return this; }

private:
    // Private, so the object can only end through Release and cannot be put on the stack.
    ~InstanceObject() override = default;
    std::atomic<int32_t> count_{0};
};

struct Entry {
    // Registrations of the ID, separate from the reference count inside the object.
    int32_t count = 0;
    InterfaceRef<KelpUnknown> object;
};

struct InstanceMap {
    std::mutex mutex;
    std::map<int32_t, Entry> entries;
};

// Never destroyed, so that holders released during static destruction find it.
InstanceMap& Map() {
    static InstanceMap* map = new InstanceMap();
    return *map;
}

}  // namespace

void AddPluginInstanceIDRef(int32_t id) {
    // ID 0 is never registered, so looking it up finds nothing.
    if (id == 0)
        return;
    InstanceMap& map = Map();
    std::lock_guard<std::mutex> lock(map.mutex);
    Entry& entry = map.entries[id];
    // operator[] makes a missing entry with count 0, so the first registration creates the object
    // and later ones share it.
    if (entry.count++ == 0)
        entry.object = InterfaceRef<KelpUnknown>(new InstanceObject());
}

InterfaceRef<KelpUnknown> GetRefFromCallbackInstanceID(int32_t id) {
    InstanceMap& map = Map();
    std::lock_guard<std::mutex> lock(map.mutex);
    const auto it = map.entries.find(id);
    return it == map.entries.end() ? InterfaceRef<KelpUnknown>() : it->second.object;
}

void RemoveIDFromInstanceIDMap(int32_t id) {
    // Locals die in reverse order, so this one, declared before the lock, outlives it.
    InterfaceRef<KelpUnknown> dropped;  // released after the lock is let go
    InstanceMap& map = Map();
    std::lock_guard<std::mutex> lock(map.mutex);
    const auto it = map.entries.find(id);
    if (it == map.entries.end())
        return;
    // Only the last removal erases the entry; adding the ID again later makes a new object.
    if (--it->second.count == 0) {
        dropped = std::move(it->second.object);
        map.entries.erase(it);
    }
}

int32_t InstanceIDRefCount(int32_t id) {
    InstanceMap& map = Map();
    std::lock_guard<std::mutex> lock(map.mutex);
    const auto it = map.entries.find(id);
    return it == map.entries.end() ? 0 : it->second.count;
}

}  // namespace ML
