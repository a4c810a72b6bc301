// The host application object a plug-in receives at initialisation, and the messages and
// attribute lists it creates through it (the framework talks between its parts with them).
#pragma once

#include "HostObject.hpp"

#include <map>
#include <string>
#include <vector>

namespace wenola::host {

class AttributeList final : public HostObject {
public:
    AttributeList();
    v3_attribute_list** pointer() { return as<v3_attribute_list>(face_); }

private:
    Face* faceFor(const v3_tuid iid) override;
    static v3_result V3_API setInt(void* self, const char* id, int64_t value);
    static v3_result V3_API getInt(void* self, const char* id, int64_t* value);
    static v3_result V3_API setFloat(void* self, const char* id, double value);
    static v3_result V3_API getFloat(void* self, const char* id, double* value);
    static v3_result V3_API setString(void* self, const char* id, const int16_t* text);
    static v3_result V3_API getString(void* self, const char* id, int16_t* text, uint32_t sizeBytes);
    static v3_result V3_API setBinary(void* self, const char* id, const void* data, uint32_t sizeBytes);
    static v3_result V3_API getBinary(void* self, const char* id, const void** data, uint32_t* sizeBytes);

    Face face_;
    std::map<std::string, int64_t> ints_;
    std::map<std::string, double> floats_;
    std::map<std::string, std::u16string> strings_;
    std::map<std::string, std::vector<uint8_t>> binaries_;
};

class Message final : public HostObject {
public:
    Message();
    ~Message() override;
    v3_message** pointer() { return as<v3_message>(face_); }

private:
    Face* faceFor(const v3_tuid iid) override;
    static const char* V3_API getMessageId(void* self);
    static void V3_API setMessageId(void* self, const char* id);
    static v3_attribute_list** V3_API getAttributes(void* self);

    Face face_;
    std::string id_;
    AttributeList* attributes_;
};

// Lives as long as the host; plug-ins keep references to it, so it is never deleted by them.
class HostApplication final : public HostObject {
public:
    HostApplication();
    v3_funknown** context() { return as<v3_funknown>(face_); }
    // Messages the plug-in created through us, for diagnostics.
    int messagesCreated() const { return messagesCreated_; }

private:
    Face* faceFor(const v3_tuid iid) override;
    static v3_result V3_API getName(void* self, v3_str_128 name);
    static v3_result V3_API createInstance(void* self, v3_tuid classId, v3_tuid iid, void** object);

    Face face_;
    int messagesCreated_ = 0;
};

} // namespace wenola::host
