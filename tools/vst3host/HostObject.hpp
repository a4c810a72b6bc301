// Base of every object our host hands to a plug-in (host application, messages, streams, event
// lists, the editor frame). The plug-in sees an object through one or more interface pointers;
// each pointer is a Face: the address of a function table followed by the owning object, which
// is the binary layout VST3 expects.
#pragma once

#include "Vst3.hpp"

#include <atomic>
#include <cstdint>

namespace wenola::host {

class HostObject;

struct Face {
    const void* table;
    HostObject* owner;
};

class HostObject {
public:
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;

    uint32_t addRef() { return ++references_; }
    // Drops one reference; an object made with makeCounted deletes itself at zero.
    uint32_t release();
    uint32_t references() const { return references_; }

    // Interface pointer of the object's main face, as the plug-in wants it.
    template <class T>
    T** as(const Face& face) const { return reinterpret_cast<T**>(const_cast<Face*>(&face)); }

    // The three calls every interface starts with; used in every function table.
    static v3_result V3_API queryOf(void* self, const v3_tuid iid, void** object);
    static uint32_t V3_API refOf(void* self);
    static uint32_t V3_API unrefOf(void* self);

    template <class T>
    static T& ownerOf(void* self) { return *static_cast<T*>(static_cast<Face*>(self)->owner); }

protected:
    // deleteAtZero: heap objects the plug-in may keep (messages); false for objects whose
    // life the host controls (streams and lists on the stack, the application).
    explicit HostObject(bool deleteAtZero) : deleteAtZero_(deleteAtZero) {}
    virtual ~HostObject() = default;

    // Returns the face for iid or null; the funknown id gives the main face.
    virtual Face* faceFor(const v3_tuid iid) = 0;

private:
    std::atomic<uint32_t> references_{1};
    bool deleteAtZero_;
};

// The funknown part of a function table, filled with HostObject's shared calls.
template <class Table>
Table withUnknown(Table table)
{
    table.query_interface = &HostObject::queryOf;
    table.ref = &HostObject::refOf;
    table.unref = &HostObject::unrefOf;
    return table;
}

} // namespace wenola::host
