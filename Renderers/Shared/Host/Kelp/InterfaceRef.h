// Counted reference to a KelpUnknown-derived interface.
#pragma once

#include <utility>

#include "Kelp/Exception.h"
#include "Kelp/KelpUnknown.h"

template <class T>
class InterfaceRef {
public:
    InterfaceRef() noexcept = default;
    /// Takes a new reference on `p` (AddRef when not null).
    explicit InterfaceRef(T* p) noexcept : p_(p) {
        if (p_)
            p_->AddRef();
    }
    InterfaceRef(const InterfaceRef& other) noexcept : InterfaceRef(other.p_) {}
    InterfaceRef(InterfaceRef&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    ~InterfaceRef() { Reset(); }

    InterfaceRef& operator=(const InterfaceRef& other) noexcept {
        if (other.p_)
            other.p_->AddRef();
        T* old = p_;
        p_ = other.p_;
        if (old)
            old->Release();
        return *this;
    }
    InterfaceRef& operator=(InterfaceRef&& other) noexcept {
        if (this != &other) {
            T* old = p_;
            p_ = other.p_;
            other.p_ = nullptr;
            if (old)
                old->Release();
        }
        return *this;
    }

    /// Wraps `p` without taking a reference: the result owns the reference the caller held.
    static InterfaceRef Adopt(T* p) noexcept {
        InterfaceRef r;
        r.p_ = p;
        return r;
    }

    /// Converts `source` by QueryInterface with `interfaceID`. On success the result takes
    /// over the reference held by `source`, which becomes empty; on failure the result is
    /// empty and `source` keeps its reference.
    template <class U>
    static InterfaceRef Query(InterfaceRef<U>& source, const zubcore::Guid& interfaceID) {
        InterfaceRef r;
        if (!source)
            return r;
        void* out = nullptr;
        if (source.Get()->QueryInterface(interfaceID, &out) == 0 && out) {
            r.p_ = static_cast<T*>(out);
            source.Detach();
        }
        return r;
    }

    /// Releases the held reference, if any.
    void Reset() noexcept {
        T* old = p_;
        p_ = nullptr;
        if (old)
            old->Release();
    }
    /// Gives up the held reference without releasing it.
    T* Detach() noexcept {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

    T* Get() const noexcept { return p_; }
    T* operator->() const {
        if (!p_)
            throw Kelp::NullInterfaceException();
        return p_;
    }
    T& operator*() const {
        if (!p_)
            throw Kelp::NullInterfaceException();
        return *p_;
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};
static_assert(sizeof(InterfaceRef<KelpUnknown>) == sizeof(void*), "InterfaceRef is one pointer");
