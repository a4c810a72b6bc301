/*
 * Implements three VST3 interfaces as tables of static functions: an attribute store, a message
 * that carries one, and the application object that creates both on request. Each constructor
 * builds its table once, as a function-local static shared by the instances, and stores it in
 * face_ together with the object's own address. A plug-in's call arrives with a self pointer, from
 * which ownerOf gets back to the object and its members. Messages and attribute lists pass true to
 * HostObject and are deleted when their count reaches zero; the application object passes false
 * and stays.
 */
#include "HostApplication.hpp"

#include "Text.hpp"

#include <algorithm>

namespace wenola::host {

namespace {
const char* const hostName = "Wenola VST3 host";

// An unknown id answers V3_FALSE and leaves out untouched, so getInt and getFloat can pass the
// caller's variable straight in without spoiling it on a miss.
template <class Map, class T>
v3_result lookUp(const Map& map, const char* id, T& out)
{
    if (id == nullptr)
        return V3_INVALID_ARG;
    const auto found = map.find(id);
    if (found == map.end())
        return V3_FALSE;
    out = found->second;
    return V3_OK;
}
} // namespace

// ---- AttributeList

AttributeList::AttributeList() : HostObject(true)
{
    static const v3_attribute_list_cpp table = [] {
        v3_attribute_list_cpp t{};
        t.attrlist = {&setInt, &getInt, &setFloat, &getFloat, &setString, &getString, &setBinary, &getBinary};
        return withUnknown(t);
    }();
    face_ = {&table, this};
}

Face* AttributeList::faceFor(const v3_tuid iid)
{
    return sameId(iid, v3_funknown_iid) || sameId(iid, v3_attribute_list_iid) ? &face_ : nullptr;
}

v3_result V3_API AttributeList::setInt(void* self, const char* id, int64_t value)
{
    if (id == nullptr)
        return V3_INVALID_ARG;
    // Each value type has a map of its own, so one id can hold an integer and a string at once;
    // setting it again replaces only the value of the same type.
    ownerOf<AttributeList>(self).ints_[id] = value;
    return V3_OK;
}

v3_result V3_API AttributeList::getInt(void* self, const char* id, int64_t* value)
{
    return value == nullptr ? v3_result(V3_INVALID_ARG) : lookUp(ownerOf<AttributeList>(self).ints_, id, *value);
}

v3_result V3_API AttributeList::setFloat(void* self, const char* id, double value)
{
    if (id == nullptr)
        return V3_INVALID_ARG;
    ownerOf<AttributeList>(self).floats_[id] = value;
    return V3_OK;
}

v3_result V3_API AttributeList::getFloat(void* self, const char* id, double* value)
{
    return value == nullptr ? v3_result(V3_INVALID_ARG) : lookUp(ownerOf<AttributeList>(self).floats_, id, *value);
}

v3_result V3_API AttributeList::setString(void* self, const char* id, const int16_t* text)
{
    if (id == nullptr || text == nullptr)
        return V3_INVALID_ARG;
    // Reads up to the zero unit, so the text must be terminated; the terminator itself is not
    // stored.
    std::u16string copy;
    for (const int16_t* c = text; *c != 0; ++c)
        copy += char16_t(uint16_t(*c));
    ownerOf<AttributeList>(self).strings_[id] = copy;
    return V3_OK;
}

v3_result V3_API AttributeList::getString(void* self, const char* id, int16_t* text, uint32_t sizeBytes)
{
    std::u16string value;
    if (text == nullptr)
        return V3_INVALID_ARG;
    const v3_result result = lookUp(ownerOf<AttributeList>(self).strings_, id, value);
    if (result != V3_OK)
        return result;
    // The size counts bytes, not characters: 10 bytes give a capacity of 5, so at most 4 units are
    // copied and the fifth is the terminator. Longer text is cut and still answers V3_OK.
    const std::size_t capacity = sizeBytes / sizeof(int16_t);
    // With a capacity of 0 (a size of 0 or 1 byte) the unsigned capacity - 1 below would wrap to a
    // huge number.
    if (capacity == 0)
        return V3_INVALID_ARG;
    const std::size_t count = std::min(value.size(), capacity - 1);
    for (std::size_t i = 0; i < count; ++i)
        text[i] = int16_t(value[i]);
    text[count] = 0;
    return V3_OK;
}

v3_result V3_API AttributeList::setBinary(void* self, const char* id, const void* data, uint32_t sizeBytes)
{
    // Null data with size 0 is accepted and stores an empty entry, which getBinary then finds.
    if (id == nullptr || (data == nullptr && sizeBytes != 0))
        return V3_INVALID_ARG;
    const auto* bytes = static_cast<const uint8_t*>(data);
    ownerOf<AttributeList>(self).binaries_[id].assign(bytes, bytes + sizeBytes);
    return V3_OK;
}

// Hands out the list's own storage rather than a copy: the pointer holds until the same id is set
// again or the list is deleted.
v3_result V3_API AttributeList::getBinary(void* self, const char* id, const void** data, uint32_t* sizeBytes)
{
    if (id == nullptr || data == nullptr || sizeBytes == nullptr)
        return V3_INVALID_ARG;
    auto& binaries = ownerOf<AttributeList>(self).binaries_;
    const auto found = binaries.find(id);
    if (found == binaries.end())
        return V3_FALSE;
    *data = found->second.data();
    *sizeBytes = uint32_t(found->second.size());
    return V3_OK;
}

// ---- Message

Message::Message() : HostObject(true), attributes_(new AttributeList)
{
    static const v3_message_cpp table = [] {
        v3_message_cpp t{};
        t.msg = {&getMessageId, &setMessageId, &getAttributes};
        return withUnknown(t);
    }();
    face_ = {&table, this};
}

// Released, not deleted, so a plug-in that added its own reference keeps the list beyond the
// message.
Message::~Message() { attributes_->release(); }

Face* Message::faceFor(const v3_tuid iid)
{
    return sameId(iid, v3_funknown_iid) || sameId(iid, v3_message_iid) ? &face_ : nullptr;
}

const char* V3_API Message::getMessageId(void* self) { return ownerOf<Message>(self).id_.c_str(); }

void V3_API Message::setMessageId(void* self, const char* id) { ownerOf<Message>(self).id_ = id != nullptr ? id : ""; }

// The list stays owned by the message: the caller gets no reference of its own.
v3_attribute_list** V3_API Message::getAttributes(void* self) { return ownerOf<Message>(self).attributes_->pointer(); }

// ---- HostApplication

HostApplication::HostApplication() : HostObject(false)
{
    static const v3_host_application_cpp table = [] {
        v3_host_application_cpp t{};
        t.app = {&getName, &createInstance};
        return withUnknown(t);
    }();
    face_ = {&table, this};
}

Face* HostApplication::faceFor(const v3_tuid iid)
{
    return sameId(iid, v3_funknown_iid) || sameId(iid, v3_host_application_iid) ? &face_ : nullptr;
}

v3_result V3_API HostApplication::getName(void*, v3_str_128 name)
{
    const std::u16string text = utf16FromUtf8(hostName);
    // The buffer has 128 units; stopping at 127 leaves room for the zero.
    std::size_t i = 0;
    for (; i < text.size() && i < 127; ++i)
        name[i] = int16_t(text[i]);
    name[i] = 0;
    return V3_OK;
}

// The interface id alone decides what is made; the class id is ignored. The host keeps no pointer
// to the new object, so its life depends on the plug-in's releases.
v3_result V3_API HostApplication::createInstance(void* self, v3_tuid, v3_tuid iid, void** object)
{
    if (object == nullptr)
        return V3_INVALID_ARG;
    if (sameId(iid, v3_message_iid)) {
        ++ownerOf<HostApplication>(self).messagesCreated_;
        *object = (new Message)->pointer();
        return V3_OK;
    }
    if (sameId(iid, v3_attribute_list_iid)) {
        *object = (new AttributeList)->pointer();
        return V3_OK;
    }
    *object = nullptr;
    return V3_NO_INTERFACE;
}

} // namespace wenola::host
