// What the host hands to one process call besides audio: the input events (notes) and the
// parameter-change queues with their points, as VST3 event list and parameter-change objects.
#pragma once

#include "HostObject.hpp"

#include <memory>
#include <vector>

namespace wenola::host {

class EventList final : public HostObject {
public:
    EventList();
    v3_event_list** pointer() { return as<v3_event_list>(face_); }
    std::vector<v3_event>& events() { return events_; }

private:
    Face* faceFor(const v3_tuid iid) override;
    static uint32_t V3_API count(void* self);
    static v3_result V3_API get(void* self, int32_t index, v3_event* event);
    static v3_result V3_API add(void* self, v3_event* event);

    Face face_;
    std::vector<v3_event> events_;
};

class ParamValueQueue final : public HostObject {
public:
    explicit ParamValueQueue(v3_param_id id);
    v3_param_value_queue** pointer() { return as<v3_param_value_queue>(face_); }
    v3_param_id id() const { return id_; }
    // Adds a point keeping the queue sorted by offset (a later point at the same offset after).
    void addPoint(int32_t sampleOffset, double normalised);
    struct Point {
        int32_t sampleOffset;
        double normalised;
    };
    const std::vector<Point>& points() const { return points_; }

private:
    Face* faceFor(const v3_tuid iid) override;
    static v3_param_id V3_API getId(void* self);
    static int32_t V3_API pointCount(void* self);
    static v3_result V3_API getPoint(void* self, int32_t index, int32_t* sampleOffset, double* value);
    static v3_result V3_API addPointCall(void* self, int32_t sampleOffset, double value, int32_t* index);

    Face face_;
    v3_param_id id_;
    std::vector<Point> points_;
};

class ParameterChanges final : public HostObject {
public:
    ParameterChanges();
    v3_param_changes** pointer() { return as<v3_param_changes>(face_); }
    // The queue of a parameter, made on first use.
    ParamValueQueue& queue(v3_param_id id);
    std::size_t size() const { return queues_.size(); }
    void clear() { queues_.clear(); }

private:
    Face* faceFor(const v3_tuid iid) override;
    static int32_t V3_API paramCount(void* self);
    static v3_param_value_queue** V3_API getData(void* self, int32_t index);
    static v3_param_value_queue** V3_API addData(void* self, v3_param_id* id, int32_t* index);

    Face face_;
    std::vector<std::unique_ptr<ParamValueQueue>> queues_;
};

// The events and parameter points of one block, filled by the caller before processing.
struct ProcessBlock {
    EventList events;
    ParameterChanges parameters;
    // Where the plug-in reports its own parameter changes of the block.
    ParameterChanges outputParameters;

    // velocity 0..127 as MIDI gives it; the plug-in receives velocity / 127.
    void noteOn(int32_t frame, int16_t channel, int16_t key, int velocity);
    void noteOff(int32_t frame, int16_t channel, int16_t key, int velocity = 0);
    void point(v3_param_id id, int32_t frame, double normalised) { parameters.queue(id).addPoint(frame, normalised); }
    void clear();
};

} // namespace wenola::host
