// The VST3 interfaces as plain C structures (DPF's "travesty" headers) plus the few helpers
// every part of our host needs: a counted reference to a plug-in object and id comparison.
#pragma once

#include "travesty/audio_processor.h"
#include "travesty/base.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/events.h"
#include "travesty/factory.h"
#include "travesty/host.h"
#include "travesty/message.h"
#include "travesty/view.h"

#include <cstring>
#include <utility>

namespace wenola::host {

// Owns one reference to an object the plug-in gave us; releases it when dropped.
template <class T>
class Vst3Ref;

// Asks an object for another interface without touching the caller's own reference; empty
// when the object does not have it.
template <class U, class T>
Vst3Ref<U> queryInterface(T** object, const v3_tuid iid);

template <class T>
class Vst3Ref {
public:
    Vst3Ref() = default;
    explicit Vst3Ref(T** object) : object_(object) {}
    Vst3Ref(const Vst3Ref&) = delete;
    Vst3Ref& operator=(const Vst3Ref&) = delete;
    Vst3Ref(Vst3Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Vst3Ref& operator=(Vst3Ref&& other) noexcept
    {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~Vst3Ref() { reset(); }

    void reset()
    {
        if (object_ != nullptr)
            v3_cpp_obj_unref(std::exchange(object_, nullptr));
    }
    T** get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    template <class U>
    Vst3Ref<U> query(const v3_tuid iid) const { return queryInterface<U>(object_, iid); }

private:
    T** object_ = nullptr;
};

template <class U, class T>
Vst3Ref<U> queryInterface(T** object, const v3_tuid iid)
{
    U** other = nullptr;
    if (object == nullptr || v3_cpp_obj_query_interface(object, iid, &other) != V3_OK || other == nullptr)
        return {};
    return Vst3Ref<U>(other);
}

inline bool sameId(const v3_tuid a, const v3_tuid b) { return std::memcmp(a, b, sizeof(v3_tuid)) == 0; }

} // namespace wenola::host
