/*
 * Reference counting and interface lookup for the host's objects: the static entries reach the
 * owner through the Face that self points to, so all faces of an object share one count.
 */
#include "HostObject.hpp"

namespace wenola::host {

uint32_t HostObject::release()
{
    // Kept in a local because the object may be gone before the return.
    const uint32_t left = --references_;
    if (left == 0 && deleteAtZero_)
        delete this;
    return left;
}

v3_result V3_API HostObject::queryOf(void* self, const v3_tuid iid, void** object)
{
    HostObject* owner = static_cast<Face*>(self)->owner;
    if (Face* face = owner->faceFor(iid)) {
        owner->addRef();
        *object = face;
        return V3_OK;
    }
    *object = nullptr;
    return V3_NO_INTERFACE;
}

uint32_t V3_API HostObject::refOf(void* self) { return static_cast<Face*>(self)->owner->addRef(); }

uint32_t V3_API HostObject::unrefOf(void* self) { return static_cast<Face*>(self)->owner->release(); }

} // namespace wenola::host
