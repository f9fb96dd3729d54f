// The per-class operations of a concrete render node, written once: the reference count,
// AddRef, Release, QueryInterface over the class's identifiers, GetIdentity and GetSelfRef.
//
//   class MyNode : public RenderNodeImpl<RenderNodeBase, &kMyNodeID, &kRenderNodeInterfaceID>
//
// A concrete class derived from another concrete class wraps it again and so gets a count of
// its own; the inner count is then never used. Identifiers must be `inline constexpr` so that
// every translation unit names the same instantiation.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "Kelp/InterfaceRef.h"
#include "Kelp/KelpUnknown.h"
#include "zubcore/Guid.h"

/// QueryInterface over the identifiers `IDs`, tested in order: at the first match stores
/// `self` into *out and returns 0; otherwise stores null and returns
/// kResultInterfaceNotSupported. Adds no reference. All interfaces of a render node share
/// one address, since the classes form a single inheritance chain.
template <const zubcore::Guid*... IDs>
int32_t AcceptInterfaces(KelpUnknown* self, const zubcore::Guid& interfaceID, void** out) {
    if (!out)
        return kResultInterfaceNotSupported;
    const bool accepted = ((interfaceID == *IDs) || ...);
    *out = accepted ? static_cast<void*>(self) : nullptr;
    return accepted ? 0 : kResultInterfaceNotSupported;
}

namespace render_node_detail {

template <class B, class = void>
struct HasSelfRef : std::false_type {};
template <class B>
struct HasSelfRef<B, std::void_t<decltype(&B::GetSelfRef)>> : std::true_type {};

// Declares GetSelfRef after all the operations of B, for the first concrete class of a chain.
template <class B>
class DeclareSelfRef : public B {
public:
    using B::B;
    virtual InterfaceRef<KelpUnknown>* GetSelfRef(InterfaceRef<KelpUnknown>* out) = 0;

protected:
    ~DeclareSelfRef() override = default;
};

// B itself when an inner concrete class declared GetSelfRef already.
template <class B>
using WithSelfRef = std::conditional_t<HasSelfRef<B>::value, B, DeclareSelfRef<B>>;

}  // namespace render_node_detail

template <class Base, const zubcore::Guid*... IDs>
class RenderNodeImpl : public render_node_detail::WithSelfRef<Base> {
    using Layer = render_node_detail::WithSelfRef<Base>;

public:
    using Layer::Layer;

    /// Atomically increments the count.
    void AddRef() override { count_.fetch_add(1, std::memory_order_relaxed); }
    /// Atomically decrements the count; the last release destroys the object.
    void Release() override {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    /// Accepts exactly `IDs`, in order; adds no reference.
    int32_t QueryInterface(const zubcore::Guid& interfaceID, void** out) override {
        return AcceptInterfaces<IDs...>(static_cast<KelpUnknown*>(this), interfaceID, out);
    }
    /// The object itself.
    KelpUnknown* GetIdentity() override { return static_cast<KelpUnknown*>(this); }
    /// Stores a new reference to this object into *out (releasing what it held); returns out.
    InterfaceRef<KelpUnknown>* GetSelfRef(InterfaceRef<KelpUnknown>* out) override {
        *out = InterfaceRef<KelpUnknown>(GetIdentity());
        return out;
    }

    /// The current count, for diagnostics and tests; stale as soon as it is read.
    int32_t ReferenceCount() const { return count_.load(std::memory_order_acquire); }

protected:
    ~RenderNodeImpl() override = default;

private:
    std::atomic<int32_t> count_{0};
};
