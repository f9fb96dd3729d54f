/*
 * Stands in for the host's side of suite acquisition. The C callbacks in basic_ carry no context
 * argument, so static functions find their instance through sHosts and forward to DoAcquire or
 * DoRelease. Those log each call, and DoAcquire answers from what Refuse and AcquireFirst have set
 * up. An instance must outlive the last call through its function pointers, because its destructor
 * nulls the slot they dereference.
 */
#include "RecordingBasicSuite.h"

#include <stdexcept>

#include "Kiln/SuiteRegistry.h"

namespace registrytest {
namespace {
// Indexed directly by id 1 or 2, hence three elements; a second instance with the same id takes
// over the slot.
std::atomic<RecordingBasicSuite*> sHosts[3];
}

RecordingBasicSuite::RecordingBasicSuite(int id) : id_(id) {
    if (id != 1 && id != 2)
        throw std::invalid_argument("host id must be 1 or 2");
    basic_.AcquireSuite = id == 1 ? &Acquire1 : &Acquire2;
    basic_.ReleaseSuite = id == 1 ? &Release1 : &Release2;
    sHosts[id].store(this);
}

RecordingBasicSuite::~RecordingBasicSuite() {
    sHosts[id_].store(nullptr);
    for (auto& entry : tables_)
        delete entry.second;
}

void RecordingBasicSuite::Refuse(const char* name, int32_t version, int32_t status) {
    std::lock_guard<std::mutex> hold(mutex_);
    refused_[Key(name, version)] = status;
}

void RecordingBasicSuite::AcquireFirst(const char* outer, const char* inner, int32_t innerVersion) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Keyed by name alone, so any version of outer triggers it. The inner string is not copied and
    // must stay valid.
    nested_[outer] = {inner, innerVersion};
}

std::vector<std::string> RecordingBasicSuite::Log() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return log_;
}

int RecordingBasicSuite::AcquireCount(const char* name, int32_t version) const {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = acquireCounts_.find(Key(name, version));
    return found == acquireCounts_.end() ? 0 : found->second;
}

const FakeTable* RecordingBasicSuite::TableFor(const char* name, int32_t version) {
    std::lock_guard<std::mutex> hold(mutex_);
    // A new key starts as null, so its table is created once and later calls return the same
    // address.
    FakeTable*& table = tables_[Key(name, version)];
    if (table == nullptr)
        table = new FakeTable{name, version, id_};
    return table;
}

std::string RecordingBasicSuite::Entry(char sign, const char* name, int32_t version) {
    return std::string(1, sign) + name + "/" + std::to_string(version);
}

int32_t RecordingBasicSuite::DoAcquire(const char* name, int32_t version, const void** suite) {
    std::pair<const char*, int32_t> inner(nullptr, 0);
    int32_t refusal = 0;
    {
        // The lock ends with this block because the registry may call back into this host during
        // the nested acquire, and mutex_ is not recursive. Refused calls are logged and counted
        // too.
        std::lock_guard<std::mutex> hold(mutex_);
        log_.push_back(Entry('+', name, version));
        ++acquireCounts_[Key(name, version)];
        auto nested = nested_.find(name);
        if (nested != nested_.end())
            inner = nested->second;
        auto refused = refused_.find(Key(name, version));
        if (refused != refused_.end())
            refusal = refused->second;
    }
    // Runs even if the outer pair is then refused; the inner result is ignored.
    if (inner.first != nullptr) {
        const void* innerSuite = nullptr;
        Kiln::SuiteRegistry::Acquire(inner.first, inner.second, &innerSuite);
    }
    if (refusal != 0)
        return refusal;
    *suite = TableFor(name, version);
    return 0;
}

int32_t RecordingBasicSuite::DoRelease(const char* name, int32_t version) {
    std::lock_guard<std::mutex> hold(mutex_);
    log_.push_back(Entry('-', name, version));
    // Succeeds even for a pair never acquired; the table lives on until the destructor.
    return 0;
}

int32_t RecordingBasicSuite::Acquire1(const char* name, int32_t version, const void** suite) {
    return sHosts[1].load()->DoAcquire(name, version, suite);
}
int32_t RecordingBasicSuite::Release1(const char* name, int32_t version) {
    return sHosts[1].load()->DoRelease(name, version);
}
int32_t RecordingBasicSuite::Acquire2(const char* name, int32_t version, const void** suite) {
    return sHosts[2].load()->DoAcquire(name, version, suite);
}
int32_t RecordingBasicSuite::Release2(const char* name, int32_t version) {
    return sHosts[2].load()->DoRelease(name, version);
}

}  // namespace registrytest
